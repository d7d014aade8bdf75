#pragma once
// Small helpers the handler tests share: settings that scripts/test.sh
// exports, and form fields encoded as a browser sends them.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

using Fields = std::vector<std::pair<std::string, std::string>>;

// The value of an environment variable the test run must set; a missing one
// fails the test instead of silently testing against nothing.
inline std::string requiredEnv(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) ADD_FAILURE() << "environment variable " << name << " is not set";
    return v ? v : "";
}

// {{"name", "Jö Ä"}} -> "name=J%C3%B6+%C3%84", as a browser encodes a form.
inline std::string formEncode(const Fields& fields) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const auto& [key, value] : fields) {
        if (!out.empty()) out += '&';
        for (const std::string* part : {&key, &value}) {
            for (unsigned char c : *part) {
                if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
                    out += static_cast<char>(c);
                } else if (c == ' ') {
                    out += '+';
                } else {
                    out += '%';
                    out += hex[c >> 4];
                    out += hex[c & 15];
                }
            }
            if (part == &key) out += '=';
        }
    }
    return out;
}

}  // namespace testsupport
