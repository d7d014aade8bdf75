#pragma once
// Builds requests as the server hands them to handlers, without a network.

#include <string>
#include <utility>
#include <vector>

#include "http/message.h"

namespace coretest {

using Headers = std::vector<std::pair<std::string, std::string>>;

inline http::Request makeRequest(const std::string& method, const std::string& target, const Headers& headers = {},
                                 std::string body = {}, std::string peer = "192.168.1.20:880") {
    http::BeastRequest req;
    req.method_string(method);
    req.target(target);
    req.version(11);
    for (const auto& [name, value] : headers) req.insert(name, value);
    req.body() = std::move(body);
    return http::Request(std::move(req), std::move(peer));
}

}  // namespace coretest
