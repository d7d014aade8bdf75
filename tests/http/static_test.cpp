/*
 * Checks the static file handler that serves a temporary "static" folder under the URL prefix
 * "/static/". It covers content types, redirects to canonical names, folder listings, path
 * traversal, conditional requests, byte ranges and HEAD. SetUpTestSuite builds the folder once for
 * the whole suite and gives every entry the same modification time, so the dates and ETags in the
 * expectations are predictable. Each test goes through get, which builds a new handler for each
 * request and returns the recorded response; the traversal test also routes requests through a
 * Router.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "http/requests.h"
#include "http/router.h"
#include "http/static_files.h"

namespace {

namespace fs = std::filesystem;
using coretest::Headers;
using coretest::makeRequest;

// Every file's modification time, so conditional requests can name it.
constexpr std::time_t kMtime = 784111777;
// kMtime written as an HTTP date; the tests expect it in Last-Modified and send it in
// If-Modified-Since and If-Range.
const char* const kMtimeText = "Sun, 06 Nov 1994 08:49:37 GMT";
// Content of the file beside the folder; finding it in any response body means a request reached
// outside the folder.
const char* const kSecret = "geheim-ausserhalb";

// A folder "static" with files of each kind, and beside it a file that no
// request may ever reach.
class StaticFiles : public ::testing::Test {
protected:
    // Runs once before all tests of the suite, so the files are shared and must not be changed by
    // any test.
    static void SetUpTestSuite() {
        // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array,
        // not a string literal.
        char tmpl[] = "/tmp/velund-static-XXXXXX";
        root_ = new fs::path(mkdtemp(tmpl));
        const fs::path s = *root_ / "static";
        put(*root_ / "secret.txt", kSecret);
        put(s / "style.css", "body { margin: 0; }\n");
        put(s / "app.js", "console.log(1);\n");
        put(s / "notes", "Grüße aus der Klasse\n");
        // The length argument keeps the leading zero byte, which the char pointer constructor
        // would treat as the end of the string.
        put(s / "blob", std::string("\x00\x01\x02\xff\xfe", 5));
        put(s / "page", "<!DOCTYPE html><html><body>x</body></html>");
        put(s / "icon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
        put(s / "numbers.txt", "0123456789");
        put(s / "empty.txt", "");
        put(s / "withindex" / "index.html", "<p>Startseite</p>");
        put(s / "list" / "b.txt", "b");
        put(s / "list" / "a&b.txt", "ab");
        put(s / "list" / "x<y>.txt", "xy");
        put(s / "list" / "c d.txt", "cd");
        put(s / "list" / "sub" / "z.txt", "z");
        // Fixed times make Last-Modified and the ETag the same on every run; the recursive
        // iterator does not visit the root itself, hence the next line.
        for (auto& entry : fs::recursive_directory_iterator(*root_)) setMtime(entry.path());
        setMtime(*root_);
    }
    // Runs once after the last test; it removes the whole temporary tree, including the file
    // outside the folder.
    static void TearDownTestSuite() {
        fs::remove_all(*root_);
        delete root_;
    }

    // Creates any missing parent folders first, so nested names such as list/sub/z.txt need no
    // separate mkdir.
    static void put(const fs::path& p, const std::string& content) {
        fs::create_directories(p.parent_path());
        // Binary mode writes the bytes unchanged; the temporary stream is closed at the end of the
        // statement, so the file is complete before the next step.
        std::ofstream(p, std::ios::binary) << content;
    }
    // Sets both access and modification time; flag 0 follows symbolic links.
    static void setMtime(const fs::path& p) {
        timespec times[2] = {{kMtime, 0}, {kMtime, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
    }

    // A fresh handler for each call means no state carries from one case to the next; the method
    // parameter lets tests send HEAD and POST.
    static http::Response get(const std::string& target, const Headers& headers = {},
                              const std::string& method = "GET") {
        http::Response w;
        http::serveStatic((*root_ / "static").string(), "/static/")(makeRequest(method, target, headers), w);
        return w;
    }

    // Shared by every test; allocated in SetUpTestSuite and freed in TearDownTestSuite.
    static fs::path* root_;
};

fs::path* StaticFiles::root_ = nullptr;

TEST_F(StaticFiles, ServesFilesWithTheirType) {
    struct Case {
        std::string target;
        unsigned status;
        std::string type, body;
    };
    // Extensionless files get their type from their content (notes, blob, page); the query string
    // is ignored when looking up the file; "/static" without the slash is outside the prefix, and
    // a file name followed by more path is 404.
    const Case cases[] = {
        {"/static/style.css", 200, "text/css; charset=utf-8", "body { margin: 0; }\n"},
        {"/static/app.js", 200, "text/javascript; charset=utf-8", "console.log(1);\n"},
        {"/static/icon.svg", 200, "image/svg+xml", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
        {"/static/numbers.txt", 200, "text/plain; charset=utf-8", "0123456789"},
        {"/static/empty.txt", 200, "text/plain; charset=utf-8", ""},
        {"/static/notes", 200, "text/plain; charset=utf-8", "Grüße aus der Klasse\n"},
        {"/static/blob", 200, "application/octet-stream", std::string("\x00\x01\x02\xff\xfe", 5)},
        {"/static/page", 200, "text/html; charset=utf-8", "<!DOCTYPE html><html><body>x</body></html>"},
        {"/static/style.css?v=3", 200, "text/css; charset=utf-8", "body { margin: 0; }\n"},
        {"/static/withindex/", 200, "text/html; charset=utf-8", "<p>Startseite</p>"},
        {"/static/missing.css", 404, "text/plain; charset=utf-8", "404 page not found\n"},
        {"/static/list/missing/x", 404, "text/plain; charset=utf-8", "404 page not found\n"},
        {"/static/style.css/x", 404, "text/plain; charset=utf-8", "404 page not found\n"},
        {"/other/style.css", 404, "text/plain; charset=utf-8", "404 page not found\n"},
        {"/static", 404, "text/plain; charset=utf-8", "404 page not found\n"},
    };
    for (const auto& c : cases) {
        auto w = get(c.target);
        EXPECT_EQ(w.status(), c.status) << c.target;
        EXPECT_EQ(w.header("Content-Type"), c.type) << c.target;
        EXPECT_EQ(w.body(), c.body) << c.target;
        // Only successful responses are checked for the date and an ETag; the 404 page has neither
        // requirement.
        if (c.status == 200) {
            EXPECT_EQ(w.header("Last-Modified"), kMtimeText) << c.target;
            EXPECT_FALSE(w.header("ETag").empty()) << c.target;
        }
    }
}

TEST_F(StaticFiles, RedirectsToTheCanonicalName) {
    struct Case {
        std::string target, location;
    };
    // A folder without its slash gains one and keeps its query; index.html is sent back to its
    // folder; a file with a trailing slash loses it.
    const Case cases[] = {
        {"/static/withindex", "/static/withindex/"},
        {"/static/list?sort=1", "/static/list/?sort=1"},
        {"/static/withindex/index.html", "/static/withindex/"},
        {"/static/style.css/", "/static/style.css"},
    };
    for (const auto& c : cases) {
        auto w = get(c.target);
        // 301 is a permanent redirect; the Location must match exactly, query string included.
        EXPECT_EQ(w.status(), 301u) << c.target;
        EXPECT_EQ(w.header("Location"), c.location) << c.target;
    }
}

TEST_F(StaticFiles, ListsAFolderWithoutIndex) {
    auto w = get("/static/list/");
    ASSERT_EQ(w.status(), 200u);
    EXPECT_EQ(w.header("Content-Type"), "text/html; charset=utf-8");
    const std::string& page = w.body();
    // Names are HTML-escaped in the link text and percent-encoded in the href, where the ampersand
    // still becomes &amp;; subfolders end in a slash.
    for (std::string entry : {"<a href=\"./a&amp;b.txt\">a&amp;b.txt</a>", "<a href=\"./b.txt\">b.txt</a>",
                              "<a href=\"./c%20d.txt\">c d.txt</a>", "<a href=\"./sub/\">sub/</a>",
                              "<a href=\"./x%3Cy%3E.txt\">x&lt;y&gt;.txt</a>"})
        EXPECT_NE(page.find(entry), std::string::npos) << entry << "\n" << page;
    // Entries are sorted by name, so "a&b.txt" comes before "b.txt".
    EXPECT_LT(page.find("\"./a&amp;b.txt\""), page.find("\"./b.txt\""));
    // The raw name x<y>.txt must never appear unescaped anywhere on the page.
    EXPECT_EQ(page.find("<y>"), std::string::npos) << page;

    auto rootListing = get("/static/");
    EXPECT_EQ(rootListing.status(), 200u);
    EXPECT_NE(rootListing.body().find("style.css"), std::string::npos);
    // The listing of the served root must not show the file that lies one level above it.
    EXPECT_EQ(rootListing.body().find("secret"), std::string::npos);
}

TEST_F(StaticFiles, TraversalNeverLeavesTheFolder) {
    // The catch-all "/" handler writes only "index", so a target cleaned out of the "/static/"
    // prefix lands there and not on a file.
    const http::Router router = [] {
        http::Router r;
        r.handle("/static/", http::serveStatic((*root_ / "static").string(), "/static/"));
        r.handle("/", [](const http::Request&, http::Response& w) { w.write("index"); });
        return r;
    }();
    // Appending the absolute path of the secret file gives a target with a doubled slash; it must
    // still be resolved inside the folder.
    const std::string absolute = "/static/" + (*root_ / "secret.txt").string();
    for (const std::string& target :
         std::vector<std::string>{"/static/../secret.txt", "/static/../../secret.txt", "/static/%2e%2e/secret.txt",
                                  "/static/%2E%2E/secret.txt", "/static/..%2fsecret.txt", "/static/..%2Fsecret.txt",
                                  "/static/list/../../secret.txt", "/static/list/..%2F..%2Fsecret.txt",
                                  "/static/..%2F..%2F..%2F..%2F..%2F..%2Fetc%2Fpasswd", "/static%2F..%2Fsecret.txt",
                                  "/static/%2e%2e%2fsecret.txt", "/static/....//secret.txt", "/static/..\\secret.txt",
                                  "/static/%00../secret.txt", absolute}) {
        // Calling the handler directly skips the router's cleaning, so the handler itself must
        // refuse each of these targets.
        auto direct = get(target);
        EXPECT_NE(direct.status(), 200u) << target;
        EXPECT_EQ(direct.body().find(kSecret), std::string::npos) << target;
        // The passwd case would show "root:" in the body if it escaped the folder.
        EXPECT_EQ(direct.body().find("root:"), std::string::npos) << target;

        // Through the router an unclean path is first redirected; following
        // the redirect does not lead out either.
        http::Response routed;
        router.serve(makeRequest("GET", target), routed);
        EXPECT_EQ(routed.body().find(kSecret), std::string::npos) << target;
        // Only one redirect is followed; the second request must not reveal the secret either.
        if (routed.status() == 301) {
            http::Response followed;
            router.serve(makeRequest("GET", routed.header("Location")), followed);
            EXPECT_EQ(followed.body().find(kSecret), std::string::npos) << target;
        }
    }
}

TEST_F(StaticFiles, ConditionalRequests) {
    // The ETag comes from a first plain request, so the cases do not depend on how it is computed.
    const std::string etag = get("/static/style.css").header("ETag");
    ASSERT_FALSE(etag.empty());
    struct Case {
        const char* what;
        std::string method;
        Headers headers;
        unsigned status;
    };
    // If-None-Match compares weakly and "*" matches any tag; a match gives 304 on GET and HEAD but
    // 412 on POST. If-Modified-Since gives 304 for the mtime or any later date, and 200 for one
    // second earlier or an unreadable date. When If-None-Match is present, the date is not
    // consulted.
    const Case cases[] = {
        {"matching ETag", "GET", {{"If-None-Match", etag}}, 304},
        {"weak form of the ETag", "GET", {{"If-None-Match", "W/" + etag}}, 304},
        {"ETag in a list", "GET", {{"If-None-Match", "\"anders\", " + etag}}, 304},
        {"any ETag", "GET", {{"If-None-Match", "*"}}, 304},
        {"other ETag", "GET", {{"If-None-Match", "\"anders\""}}, 200},
        {"matching ETag on HEAD", "HEAD", {{"If-None-Match", etag}}, 304},
        {"matching ETag on POST", "POST", {{"If-None-Match", etag}}, 412},
        {"not modified since", "GET", {{"If-Modified-Since", kMtimeText}}, 304},
        {"not modified since, later date", "GET", {{"If-Modified-Since", "Mon, 07 Nov 1994 08:49:37 GMT"}}, 304},
        {"modified since", "GET", {{"If-Modified-Since", "Sun, 06 Nov 1994 08:49:36 GMT"}}, 200},
        {"unparsable date", "GET", {{"If-Modified-Since", "gestern"}}, 200},
        {"ETag decides before the date",
         "GET",
         {{"If-None-Match", "\"anders\""}, {"If-Modified-Since", kMtimeText}},
         200},
        {"If-Match fails", "GET", {{"If-Match", "\"anders\""}}, 412},
        {"If-Match holds", "GET", {{"If-Match", etag}}, 200},
        {"unmodified since earlier fails", "GET", {{"If-Unmodified-Since", "Sat, 05 Nov 1994 08:49:37 GMT"}}, 412},
    };
    for (const auto& c : cases) {
        auto w = get("/static/style.css", c.headers, c.method);
        EXPECT_EQ(w.status(), c.status) << c.what;
        // A 304 carries no body but repeats the ETag, so caches can keep their copy.
        if (c.status == 304) {
            EXPECT_EQ(w.body(), "") << c.what;
            EXPECT_EQ(w.header("ETag"), etag) << c.what;
        }
    }
}

TEST_F(StaticFiles, ByteRanges) {
    const std::string etag = get("/static/numbers.txt").header("ETag");
    struct Case {
        const char* what;
        Headers headers;
        unsigned status;
        std::string body, contentRange;
    };
    const Case cases[] = {
        {"closed range", {{"Range", "bytes=2-4"}}, 206, "234", "bytes 2-4/10"},
        {"open range", {{"Range", "bytes=7-"}}, 206, "789", "bytes 7-9/10"},
        {"suffix range", {{"Range", "bytes=-3"}}, 206, "789", "bytes 7-9/10"},
        {"suffix longer than file", {{"Range", "bytes=-30"}}, 206, "0123456789", "bytes 0-9/10"},
        {"end beyond the file", {{"Range", "bytes=5-100"}}, 206, "56789", "bytes 5-9/10"},
        {"first byte only", {{"Range", "bytes=0-0"}}, 206, "0", "bytes 0-0/10"},
        {"start beyond the file", {{"Range", "bytes=10-"}}, 416, "", "bytes */10"},
        {"empty suffix", {{"Range", "bytes=-0"}}, 416, "", "bytes */10"},
        {"malformed", {{"Range", "bytes=x-y"}}, 416, "", "bytes */10"},
        {"end before start", {{"Range", "bytes=5-2"}}, 416, "", "bytes */10"},
        {"several ranges: whole file", {{"Range", "bytes=0-1,4-5"}}, 200, "0123456789", ""},
        {"other unit ignored", {{"Range", "items=0-1"}}, 200, "0123456789", ""},
        {"If-Range with current ETag", {{"Range", "bytes=0-1"}, {"If-Range", etag}}, 206, "01", "bytes 0-1/10"},
        {"If-Range with old ETag", {{"Range", "bytes=0-1"}, {"If-Range", "\"alt\""}}, 200, "0123456789", ""},
        {"If-Range with the date", {{"Range", "bytes=0-1"}, {"If-Range", kMtimeText}}, 206, "01", "bytes 0-1/10"},
    };
    for (const auto& c : cases) {
        auto w = get("/static/numbers.txt", c.headers);
        EXPECT_EQ(w.status(), c.status) << c.what;
        EXPECT_EQ(w.header("Content-Range"), c.contentRange) << c.what;
        // The body of a 416 is left unchecked; only its status and Content-Range are fixed.
        if (c.status != 416) {
            EXPECT_EQ(w.body(), c.body) << c.what;
        }
    }
}

TEST_F(StaticFiles, HeadGivesTheLengthWithoutBody) {
    // HEAD must report the full length, 10, as GET would, while sending no bytes.
    auto w = get("/static/numbers.txt", {}, "HEAD");
    EXPECT_EQ(w.status(), 200u);
    EXPECT_EQ(w.header("Content-Length"), "10");
    EXPECT_EQ(w.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(w.body(), "");
}

}  // namespace
