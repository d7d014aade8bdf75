/*
 * Checks the router without a network: cleanPath normalises a path, match names the pattern that
 * would serve a path (or "301 " plus the redirect target, or an empty string when nothing
 * matches), and serve runs the chosen handler on a request from makeRequest. Most tests share one
 * table router whose handlers echo their pattern, method and path, so a reply shows which
 * registration won. As the cases show, a pattern ending in "/" covers its whole subtree, any other
 * pattern only its exact path, and the longest matching pattern wins.
 */
#include <gtest/gtest.h>

#include <string>

#include "http/requests.h"
#include "http/router.h"

namespace {

using coretest::makeRequest;

// Each handler answers with its pattern, so a reply shows who served it.
http::Router tableRouter() {
    http::Router router;
    for (std::string pattern : {"/", "/login", "/verify", "/admin/create-event", "/admin/teilnehmerliste", "/static/",
                                "/static/special/", "/docs", "/docs/"}) {
        // The pattern is captured by value because the loop variable is gone by the time a handler
        // runs.
        router.handle(pattern, [pattern](const http::Request& r, http::Response& w) {
            w.write(pattern + " " + std::string(r.method()) + " " + r.path());
        });
    }
    return router;
}

TEST(CleanPath, Table) {
    struct Case {
        const char* in;
        const char* want;
    };
    // ".." never climbs above the root, repeated slashes collapse, a trailing slash survives
    // cleaning, and segments that merely contain dots, such as "..." or "..b", are left alone.
    const Case cases[] = {
        {"", "/"},
        {"/", "/"},
        {"a", "/a"},
        {"a/b/", "/a/b/"},
        {"/a/b/../c", "/a/c"},
        {"/a//b/", "/a/b/"},
        {"//", "/"},
        {"/..", "/"},
        {"/../../x", "/x"},
        {"/a/..", "/"},
        {"/a/../", "/"},
        {"/a/.", "/a"},
        {"/a/./", "/a/"},
        {"/./", "/"},
        {"/a/.../b", "/a/.../b"},
        {"/a/..b/c", "/a/..b/c"},
    };
    // The input is quoted in the message so that the empty-string case is visible when it fails.
    for (const auto& c : cases) EXPECT_EQ(http::cleanPath(c.in), c.want) << "\"" << c.in << "\"";
}

TEST(Router, MatchTable) {
    const http::Router router = tableRouter();
    struct Case {
        const char* path;
        const char* want;
    };
    // "/static" redirects to "/static/" because only the subtree pattern exists, while "/docs" is
    // served directly because both forms are registered. "/static/specialx" falls back to
    // "/static/", not the longer "/static/special/". An unclean path is never served; it is
    // redirected to its cleaned form, with the space re-encoded as %20 in the location.
    const Case cases[] = {
        {"/", "/"},
        {"/login", "/login"},
        {"/login/", "/"},
        {"/admin/", "/"},
        {"/admin", "/"},
        {"/admin/create-event", "/admin/create-event"},
        {"/admin/create-event/x", "/"},
        {"/LOGIN", "/"},
        {"/nothing-here", "/"},
        {"/static", "301 /static/"},
        {"/static/", "/static/"},
        {"/static/x", "/static/"},
        {"/static/style.css", "/static/"},
        {"/static/special", "301 /static/special/"},
        {"/static/special/y", "/static/special/"},
        {"/static/specialx", "/static/"},
        {"/docs", "/docs"},
        {"/docs/x", "/docs/"},
        {"/a/../static/style.css", "301 /static/style.css"},
        {"/a/../static", "301 /static/"},
        {"//x", "301 /x"},
        {"/./x", "301 /x"},
        {"/x/.", "301 /x"},
        {"/x/./", "301 /x/"},
        {"/../login", "301 /login"},
        {"/static//style.css", "301 /static/style.css"},
        {"/a b/../c d", "301 /c%20d"},
    };
    for (const auto& c : cases) EXPECT_EQ(router.match(c.path), c.want) << c.path;
}

TEST(Router, ServesTheMatchedHandlerWithAnyMethod) {
    const http::Router router = tableRouter();
    // The method is not checked at all: lower case and unknown methods reach the handler
    // unchanged.
    for (std::string method : {"GET", "POST", "get", "BREW"}) {
        http::Response w;
        router.serve(makeRequest(method, "/login?x=1"), w);
        EXPECT_EQ(w.status(), 200u) << method;
        EXPECT_EQ(w.body(), "/login " + method + " /login") << method;
    }
}

TEST(Router, RedirectKeepsTheQuery) {
    const http::Router router = tableRouter();
    struct Case {
        std::string method, target, location;
        bool htmlBody;
    };
    // The query survives the redirect byte for byte, including its escapes. Only GET replies carry
    // an HTML body with a link; POST and HEAD get an empty one.
    const Case cases[] = {
        {"GET", "/a/../login?x=1&y=%20", "/login?x=1&y=%20", true},
        {"GET", "/static", "/static/", true},
        {"GET", "/static?v=2", "/static/?v=2", true},
        {"POST", "//verify?code=1", "/verify?code=1", false},
        {"HEAD", "/./", "/", false},
    };
    for (const auto& c : cases) {
        http::Response w;
        router.serve(makeRequest(c.method, c.target), w);
        EXPECT_EQ(w.status(), 301u) << c.target;
        EXPECT_EQ(w.header("Location"), c.location) << c.target;
        // Only the part of the location before the first '&' is looked for in the link, so the
        // rest of the query is not compared.
        if (c.htmlBody)
            EXPECT_NE(w.body().find("href=\"" + c.location.substr(0, c.location.find('&'))), std::string::npos)
                << c.target;
        else
            EXPECT_EQ(w.body(), "") << c.target;
    }
}

TEST(Router, EncodedSlashesAreDecodedBeforeCleaning) {
    const http::Router router = tableRouter();
    http::Response w;
    // %2F is decoded into a slash before cleaning, so the ".." segments climb out of "/static/"
    // and the request is redirected instead of reaching the "/static/" handler.
    router.serve(makeRequest("GET", "/static/..%2F..%2Fetc%2Fpasswd"), w);
    EXPECT_EQ(w.status(), 301u);
    EXPECT_EQ(w.header("Location"), "/etc/passwd");
}

// Without a "/" pattern there is no fallback: match returns an empty string and serve writes a
// plain 404.
TEST(Router, WithoutRootPatternUnknownPathsGet404) {
    http::Router router;
    router.handle("/login", [](const http::Request&, http::Response& w) { w.write("login"); });
    http::Response w;
    router.serve(makeRequest("GET", "/nothing-here"), w);
    EXPECT_EQ(w.status(), 404u);
    EXPECT_EQ(w.body(), "404 page not found\n");
    EXPECT_EQ(router.match("/nothing-here"), "");
}

// The asterisk form of the target is refused with 400 even though "/" is registered.
TEST(Router, AsteriskTargetIsRefused) {
    const http::Router router = tableRouter();
    http::Response w;
    router.serve(makeRequest("OPTIONS", "*"), w);
    EXPECT_EQ(w.status(), 400u);
}

// Registering the same pattern twice keeps only the later handler.
TEST(Router, LaterRegistrationReplacesThePattern) {
    http::Router router;
    router.handle("/", [](const http::Request&, http::Response& w) { w.write("alt"); });
    router.handle("/", [](const http::Request&, http::Response& w) { w.write("neu"); });
    http::Response w;
    router.serve(makeRequest("GET", "/"), w);
    EXPECT_EQ(w.body(), "neu");
}

}  // namespace
