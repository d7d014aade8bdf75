// Cookie headers come from any client.
#include <cstdint>
#include <string>

#include "http/message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string header(reinterpret_cast<const char*>(data), size);
    // Line breaks become spaces, so the fuzzed text stays within one header value.
    for (char& c : header)
        if (c == '\r' || c == '\n') c = ' ';
    http::BeastRequest req;
    req.method(boost::beast::http::verb::get);
    req.target("/");
    req.set(boost::beast::http::field::cookie, header);
    // A second Cookie field carrying the input's back half (from offset 5 for a 10-byte input)
    // means the request holds two Cookie fields.
    req.insert(boost::beast::http::field::cookie, header.substr(header.size() / 2));
    http::Request r(std::move(req), "127.0.0.1:1");
    // Each parsed cookie is written back out through setCookie.
    for (const auto& c : r.cookies()) {
        http::Response w;
        w.setCookie(http::SetCookie{c.name, c.value, "/", "", true, true, "Lax", std::nullopt});
    }
    return 0;
}
