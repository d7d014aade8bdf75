/*
 * Dispatches requests by path. resolve normalises the path with cleanPath and asks for a redirect
 * when the cleaned form differs or when a subtree root lacks its slash. Only otherwise does it
 * look up a route, where a pattern ending in '/' matches as a prefix and the longest pattern wins.
 * serve turns the result into a 301, a 404 or a handler call.
 */
#include "http/router.h"

#include <vector>

#include "base/text.h"
#include "http/util.h"

namespace http {

std::string cleanPath(std::string_view path) {
    if (path.empty()) return "/";
    std::vector<std::string_view> segments;
    std::string_view rest = path;
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string_view segment = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        // Doubled slashes and '.' drop out, so "/a//./b" keeps only a and b.
        if (segment.empty() || segment == ".") continue;
        if (segment == "..") {
            // Above the root there is nothing to climb to.
            if (!segments.empty()) segments.pop_back();
            continue;
        }
        segments.push_back(segment);
    }
    std::string cleaned;
    for (auto segment : segments) {
        cleaned += '/';
        cleaned += segment;
    }
    if (cleaned.empty()) return "/";
    // A trailing slash survives, so "/static/../x/" becomes "/x/".
    if (path.back() == '/') cleaned += '/';
    return cleaned;
}

void Router::handle(std::string pattern, Handler handler) {
    // An empty pattern is ignored, because find reads p.back().
    if (pattern.empty()) return;
    for (auto& route : routes_) {
        // Registering a pattern again replaces its handler instead of adding a second route.
        if (route.pattern == pattern) {
            route.handler = std::move(handler);
            return;
        }
    }
    routes_.push_back(Route{std::move(pattern), std::move(handler)});
}

const Router::Route* Router::find(std::string_view path) const {
    const Route* best = nullptr;
    for (const auto& route : routes_) {
        const std::string& p = route.pattern;
        // "/static/" matches "/static/a.css" by prefix, and "/" matches every path, so any longer
        // pattern wins over it.
        bool matches = p.back() == '/' ? path.substr(0, p.size()) == p : path == p;
        if (matches && (!best || p.size() > best->pattern.size())) best = &route;
    }
    return best;
}

Router::Resolution Router::resolve(std::string_view path) const {
    std::string cleaned = cleanPath(path);
    // A subtree root asked for without its slash goes to the subtree, unless
    // a route of its own takes it.
    bool exact = false;
    bool subtree = false;
    for (const auto& route : routes_) {
        if (route.pattern == cleaned) exact = true;
        if (route.pattern.size() == cleaned.size() + 1 && route.pattern.back() == '/' &&
            route.pattern.compare(0, cleaned.size(), cleaned) == 0)
            subtree = true;
    }
    // With only "/static/" registered, "/static" redirects to "/static/"; a route of its own named
    // "/static" would be served directly instead.
    if (subtree && !exact) return Resolution{nullptr, cleaned + "/"};
    // An unclean path such as "/a/../b" redirects to "/b".
    if (cleaned != path) return Resolution{nullptr, cleaned};
    return Resolution{find(path), {}};
}

std::string Router::match(std::string_view path) const {
    auto res = resolve(path);
    if (!res.redirectPath.empty()) return "301 " + http::util::escapePath(res.redirectPath);
    return res.route ? res.route->pattern : std::string();
}

void Router::serve(const http::Request& r, http::Response& w) const {
    if (r.target() == "*") {
        w.setHeader("Connection", "close");
        http::error(w, "Bad Request", 400);
        return;
    }
    auto res = resolve(r.path());
    if (!res.redirectPath.empty()) {
        std::string location = http::util::escapePath(res.redirectPath);
        // The raw query is appended, so the parameters survive the redirect.
        if (!r.rawQuery().empty()) location += "?" + r.rawQuery();
        w.setHeader("Location", location);
        // Only GET gets a small HTML body with the link; other methods get a bare 301.
        if (r.method() == "GET") {
            w.setHeader("Content-Type", "text/html; charset=utf-8");
            w.writeHeader(301);
            w.write("<a href=\"" + velund::htmlEscape(location) + "\">Moved Permanently</a>.\n");
        } else {
            w.writeHeader(301);
        }
        return;
    }
    if (!res.route) {
        http::error(w, "404 page not found", 404);
        return;
    }
    res.route->handler(r, w);
}

}  // namespace http
