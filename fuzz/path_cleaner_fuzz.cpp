// Cleaning is idempotent, always yields an absolute path without "." or ".."
// segments, and routing any path never fails.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/router.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path(reinterpret_cast<const char*>(data), size);
    std::string clean = http::cleanPath(path);
    if (clean.empty() || clean[0] != '/') std::abort();
    if (http::cleanPath(clean) != clean) std::abort();
    if (clean.find("/../") != std::string::npos || clean.find("/./") != std::string::npos) std::abort();
    static http::Router router = [] {
        http::Router r;
        auto none = [](const http::Request&, http::Response&) {};
        r.handle("/", none);
        r.handle("/login", none);
        r.handle("/static/", none);
        return r;
    }();
    (void)router.match(path);
    return 0;
}
