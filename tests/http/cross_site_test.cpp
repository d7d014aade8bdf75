/*
 * Tests the cross-site check and the wrapper that refuses foreign requests before a handler runs.
 * The request helper builds a request to /update with a fixed Host, then adds the case's headers.
 * The table decides by Sec-Fetch-Site when present, else by comparing Origin with that Host. The
 * second test checks that a refused handler is never entered and that postOnly lets GET through.
 */
#include "http/cross_site.h"

#include <gtest/gtest.h>

namespace {

// The Host is fixed so the Origin cases have a value to compare against; port, scheme and host
// must all match, but case is ignored.
http::Request request(const std::string& method, std::vector<std::pair<std::string, std::string>> headers) {
    http::BeastRequest req;
    req.method_string(method);
    req.target("/update");
    req.set(boost::beast::http::field::host, "treffen.example.org");
    for (const auto& [name, value] : headers) req.insert(name, value);
    return http::Request(std::move(req), "127.0.0.1:5000");
}

TEST(CrossSite, HeaderTable) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> headers;
        bool foreign;
    } cases[] = {
        {{}, false},
        {{{"Sec-Fetch-Site", "same-origin"}}, false},
        {{{"Sec-Fetch-Site", "none"}}, false},
        {{{"Sec-Fetch-Site", "cross-site"}}, true},
        {{{"Sec-Fetch-Site", "same-site"}}, true},
        // The fetch metadata wins over Origin when both are present.
        {{{"Sec-Fetch-Site", "same-origin"}, {"Origin", "https://evil.example"}}, false},
        {{{"Origin", "https://treffen.example.org"}}, false},
        {{{"Origin", "https://TREFFEN.example.org"}}, false},
        {{{"Origin", "https://evil.example"}}, true},
        {{{"Origin", "https://treffen.example.org:8443"}}, true},
        {{{"Origin", "null"}}, true},
    };
    for (const auto& c : cases) {
        std::string text;
        // The header text only labels a failing case.
        for (const auto& [n, v] : c.headers) text += n + ": " + v + "; ";
        EXPECT_EQ(http::isCrossSite(request("POST", c.headers)), c.foreign) << text;
    }
}

TEST(CrossSite, RefusedBeforeTheHandler) {
    bool reached = false;
    auto handler = http::refuseCrossSite([&](const http::Request&, http::Response& w) {
        reached = true;
        w.write("ok");
    });
    http::Response w;
    // The cross-site GET is refused with 403 and the fixed text, and the handler's flag stays
    // false.
    handler(request("GET", {{"Sec-Fetch-Site", "cross-site"}}), w);
    EXPECT_FALSE(reached);
    EXPECT_EQ(w.status(), 403u);
    EXPECT_EQ(w.body(), "Anfrage von fremder Seite abgelehnt\n");

    // The sign-in page itself may be opened from a mail link; only its POST is guarded.
    auto login = http::refuseCrossSite(
        [&](const http::Request&, http::Response& w2) {
            reached = true;
            w2.write("page");
        },
        /*postOnly=*/true);
    http::Response page;
    login(request("GET", {{"Sec-Fetch-Site", "cross-site"}}), page);
    EXPECT_TRUE(reached);
    EXPECT_EQ(page.status(), 200u);
    http::Response post;
    login(request("POST", {{"Sec-Fetch-Site", "cross-site"}}), post);
    EXPECT_EQ(post.status(), 403u);
}

}  // namespace
