#pragma once
// Path routing: a pattern ending in "/" covers its whole subtree, any other
// pattern matches one exact path, the longest matching pattern wins. Unclean
// paths ("." or ".." segments, doubled slashes) and a subtree root without
// its slash are redirected with 301.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"

namespace http {

using Handler = std::function<void(const http::Request&, http::Response&)>;

// The path with "." and ".." segments resolved and doubled slashes removed;
// a trailing slash is kept. "" and relative paths are taken from "/".
std::string cleanPath(std::string_view path);

class Router {
public:
    void handle(std::string pattern, Handler handler);
    // Finds the handler for the request and runs it, or answers the redirect.
    void serve(const http::Request& r, http::Response& w) const;

    // For tests: the pattern that would serve the path, or the redirect
    // target (prefixed "301 ") when the path is redirected.
    std::string match(std::string_view path) const;

private:
    struct Route {
        std::string pattern;
        Handler handler;
    };
    // Where a path leads: a route, a 301 to another path (decoded), or
    // nowhere (route null, no redirect).
    struct Resolution {
        const Route* route = nullptr;
        std::string redirectPath;
    };
    Resolution resolve(std::string_view path) const;
    const Route* find(std::string_view path) const;
    std::vector<Route> routes_;
};

}  // namespace http
