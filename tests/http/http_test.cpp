/*
 * Tests how requests are read and responses written. On the request side they cover form and query
 * values from urlencoded and multipart bodies, the parts of a target, and cookies. On the response
 * side they cover writing the status once, error and redirect replies, header values, Set-Cookie
 * and HTTP dates. Requests come from coretest::makeRequest with a method, target, headers and
 * body. multipartBody and field build the multipart bodies the form cases need.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/message.h"
#include "http/requests.h"
#include "http/util.h"

namespace {

using coretest::Headers;
using coretest::makeRequest;

const std::string kUrlEncoded = "application/x-www-form-urlencoded";
const std::string kBoundary = "----velundGrenze7";
const std::string kMultipart = "multipart/form-data; boundary=" + kBoundary;

// Each part is preceded by "--" plus the boundary and CRLF and followed by CRLF, and the body ends
// with the closing delimiter "--boundary--" and CRLF.
std::string multipartBody(const std::vector<std::string>& parts) {
    std::string body;
    for (const auto& part : parts) body += "--" + kBoundary + "\r\n" + part + "\r\n";
    return body + "--" + kBoundary + "--\r\n";
}

// Gives the part's header, a blank line and the value, with no trailing CRLF, since multipartBody
// adds it.
std::string field(const std::string& name, const std::string& value) {
    return "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value;
}

// The table fixes the order in which formValue looks for a name. An urlencoded body counts only
// for POST, PUT and PATCH, with the method matched case-sensitively, and comes before the query.
// The query comes before a multipart body, which is read for any method. Within each source the
// first value wins, and a pair with a bad escape is dropped alone.
TEST(FormValue, SourcesAndPrecedence) {
    struct Case {
        const char* what;
        std::string method, target, contentType, body, name, want;
    };
    // A file part named "a" comes before a plain field "a". The expected "wert" shows file parts
    // are skipped rather than winning as the first value.
    const std::string fileAndValue =
        multipartBody({"Content-Disposition: form-data; name=\"a\"; filename=\"x.txt\"\r\n"
                       "Content-Type: text/plain\r\n\r\nDateiinhalt",
                       field("a", "wert")});
    const Case cases[] = {
        {"POST body before query", "POST", "/?a=query", kUrlEncoded, "a=body", "a", "body"},
        {"PUT body before query", "PUT", "/?a=query", kUrlEncoded, "a=body", "a", "body"},
        {"PATCH body before query", "PATCH", "/?a=query", kUrlEncoded, "a=body", "a", "body"},
        {"GET ignores a form body", "GET", "/?a=query", kUrlEncoded, "a=body", "a", "query"},
        {"DELETE ignores a form body", "DELETE", "/?a=query", kUrlEncoded, "a=body", "a", "query"},
        {"lower-case post is not POST", "post", "/?a=query", kUrlEncoded, "a=body", "a", "query"},
        {"body without content type ignored", "POST", "/?a=query", "", "a=body", "a", "query"},
        {"content type with charset", "POST", "/", kUrlEncoded + "; charset=UTF-8", "a=body", "a", "body"},
        {"content type in other case", "POST", "/", "Application/X-WWW-Form-URLEncoded", "a=body", "a", "body"},
        {"query when the body lacks the name", "POST", "/?b=query", kUrlEncoded, "a=body", "b", "query"},
        {"first value wins in body", "POST", "/", kUrlEncoded, "a=1&a=2", "a", "1"},
        {"first value wins in query", "GET", "/?a=1&a=2", "", "", "a", "1"},
        {"missing is empty", "POST", "/?b=2", kUrlEncoded, "c=3", "a", ""},
        {"present but empty", "POST", "/?a=query", kUrlEncoded, "a=", "a", ""},
        {"no trimming", "POST", "/", kUrlEncoded, "a=+x%20", "a", " x "},
        {"plus and %20 are blanks", "POST", "/", kUrlEncoded, "a=1+2%203", "a", "1 2 3"},
        {"plus in the query is a blank", "GET", "/?a=1+2", "", "", "a", "1 2"},
        {"%2B is a plus", "GET", "/?a=1%2B2", "", "", "a", "1+2"},
        {"no case folding", "GET", "/?a=MiXeD", "", "", "a", "MiXeD"},
        {"name is case sensitive", "GET", "/?A=1", "", "", "a", ""},
        {"encoded name", "GET", "/?f%C3%BCr=1", "", "", "f\xC3\xBCr", "1"},
        {"pair with bad escape skipped", "POST", "/?a=query", kUrlEncoded, "a=%zz&b=2", "a", "query"},
        {"others survive a bad pair", "POST", "/", kUrlEncoded, "a=%zz&b=2", "b", "2"},
        {"value with equals sign", "GET", "/?a=x=y", "", "", "a", "x=y"},
        {"multipart value", "POST", "/", kMultipart, multipartBody({field("a", "wert")}), "a", "wert"},
        {"query before multipart", "POST", "/?a=query", kMultipart, multipartBody({field("a", "wert")}), "a", "query"},
        {"multipart for any method", "GET", "/", kMultipart, multipartBody({field("a", "wert")}), "a", "wert"},
        {"multipart first value wins", "POST", "/", kMultipart, multipartBody({field("a", "1"), field("a", "2")}), "a",
         "1"},
        {"multipart keeps line breaks and blanks", "POST", "/", kMultipart,
         multipartBody({field("a", " zwei\r\nZeilen ")}), "a", " zwei\r\nZeilen "},
        {"multipart empty value", "POST", "/", kMultipart, multipartBody({field("a", ""), field("b", "x")}), "a", ""},
        {"multipart file part ignored", "POST", "/", kMultipart, fileAndValue, "a", "wert"},
        {"multipart quoted boundary", "POST", "/", "multipart/form-data; boundary=\"" + kBoundary + "\"",
         multipartBody({field("a", "wert")}), "a", "wert"},
        {"multipart with preamble", "POST", "/", kMultipart, "Vorspann\r\n" + multipartBody({field("a", "wert")}), "a",
         "wert"},
        {"multipart bare line feeds", "POST", "/", kMultipart,
         "--" + kBoundary + "\nContent-Disposition: form-data; name=\"a\"\n\nwert\n--" + kBoundary + "--\n", "a",
         "wert"},
        {"multipart wrong boundary", "POST", "/", "multipart/form-data; boundary=anders",
         multipartBody({field("a", "wert")}), "a", ""},
        {"multipart without boundary", "POST", "/", "multipart/form-data", multipartBody({field("a", "wert")}), "a",
         ""},
    };
    for (const auto& c : cases) {
        Headers headers;
        // An empty contentType sends no Content-Type header at all, which is what "body without
        // content type ignored" needs.
        if (!c.contentType.empty()) headers.emplace_back("Content-Type", c.contentType);
        auto r = makeRequest(c.method, c.target, headers, c.body);
        EXPECT_EQ(r.formValue(c.name), c.want) << c.what;
    }
}

// Parsing stops at the first fault in a multipart body. Fields finished before it stay readable;
// later ones are lost.
TEST(FormValue, MalformedMultipartKeepsWhatCameBefore) {
    struct Case {
        const char* what;
        std::string body;
        std::string wantA, wantB;
    };
    // The delimiter line without its CRLF. In "header line without colon", field a=1 is complete
    // before the broken part, so a is "1" and b stays empty.
    const std::string d = "--" + kBoundary;
    const Case cases[] = {
        {"no closing delimiter", d + "\r\n" + field("a", "1") + "\r\n" + d + "\r\n" + field("b", "2"), "1", ""},
        {"cut inside headers", d + "\r\n" + field("a", "1") + "\r\n" + d + "\r\nContent-Disp", "1", ""},
        {"header line without colon", d + "\r\n" + field("a", "1") + "\r\n" + d + "\r\nkaputt\r\n\r\nx\r\n" + d + "--",
         "1", ""},
        {"only the delimiter", d, "", ""},
        {"empty body", "", "", ""},
        {"unterminated quote", d + "\r\nContent-Disposition: form-data; name=\"a\r\n\r\n1\r\n" + d + "--", "", ""},
        {"not form-data", d + "\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\n1\r\n" + d + "--", "", ""},
    };
    for (const auto& c : cases) {
        auto r = makeRequest("POST", "/", {{"Content-Type", kMultipart}}, c.body);
        EXPECT_EQ(r.formValue("a"), c.wantA) << c.what;
        EXPECT_EQ(r.formValue("b"), c.wantB) << c.what;
    }
}

// queryValue reads only the target's query, while formValue prefers the body: event_id gives "7"
// and "9". hasQueryValue tells "leer=" (present, empty) from a name that is absent.
TEST(QueryValue, ReadsTheQueryOnly) {
    auto r =
        makeRequest("POST", "/update?event_id=7&leer=", {{"Content-Type", kUrlEncoded}}, "event_id=9&status=zugesagt");
    EXPECT_EQ(r.queryValue("event_id"), "7");
    EXPECT_EQ(r.formValue("event_id"), "9");
    EXPECT_EQ(r.queryValue("status"), "");
    EXPECT_FALSE(r.hasQueryValue("status"));
    EXPECT_TRUE(r.hasQueryValue("leer"));
    EXPECT_EQ(r.queryValue("leer"), "");
    EXPECT_TRUE(r.hasQueryValue("event_id"));
}

TEST(Request, TargetParts) {
    struct Case {
        std::string method, target, path, rawPath, rawQuery, host;
    };
    const Case cases[] = {
        {"GET", "/", "/", "/", "", "treffen.example"},
        {"GET", "/a%20b/c?x=1&y=%20", "/a b/c", "/a%20b/c", "x=1&y=%20", "treffen.example"},
        {"GET", "/static/..%2Fstyle.css", "/static/../style.css", "/static/..%2Fstyle.css", "", "treffen.example"},
        {"GET", "/leer?", "/leer", "/leer", "", "treffen.example"},
        {"GET", "/a|b^c", "/a|b^c", "/a|b^c", "", "treffen.example"},
        {"GET", "http://other.example:8080/p%2Fq?z=1", "/p/q", "/p%2Fq", "z=1", "other.example:8080"},
        {"GET", "http://other.example", "", "", "", "other.example"},
        {"brew", "/pot", "/pot", "/pot", "", "treffen.example"},
    };
    for (const auto& c : cases) {
        auto r = makeRequest(c.method, c.target, {{"Host", "treffen.example"}});
        EXPECT_EQ(r.method(), c.method) << c.target;
        EXPECT_EQ(r.path(), c.path) << c.target;
        EXPECT_EQ(r.rawPath(), c.rawPath) << c.target;
        EXPECT_EQ(r.rawQuery(), c.rawQuery) << c.target;
        EXPECT_EQ(r.host(), c.host) << c.target;
        // The peer is the same for every case, so it comes from makeRequest, not from the target.
        EXPECT_EQ(r.peer(), "192.168.1.20:880") << c.target;
    }
}

TEST(Request, MalformedTargetsAreRefused) {
    // Refused targets: empty, a bad or cut-off escape, a raw blank or tab, an empty authority, and
    // a relative target without a leading slash.
    for (std::string target : {"", "/%zz", "/a%2", "/a b", "/a\tb", "http:///x", "x/y"})
        EXPECT_FALSE(http::util::parseTarget(target)) << "\"" << target << "\"";
}

// Pairs from all Cookie headers are kept in order, duplicates included. A malformed pair is
// skipped on its own, and the pairs around it survive.
TEST(Request, Cookies) {
    struct Case {
        const char* what;
        std::vector<std::string> headers;
        std::vector<std::pair<std::string, std::string>> want;
    };
    const Case cases[] = {
        {"pairs in order", {"a=1; b=2"}, {{"a", "1"}, {"b", "2"}}},
        {"all headers in order", {"a=1", "b=2; a=3"}, {{"a", "1"}, {"b", "2"}, {"a", "3"}}},
        {"duplicates kept", {"s=x; s=y"}, {{"s", "x"}, {"s", "y"}}},
        {"blanks around pairs trimmed", {"  a=1  ;\tb=2 ;"}, {{"a", "1"}, {"b", "2"}}},
        {"quotes removed", {"a=\"quoted\"; b=\"\""}, {{"a", "quoted"}, {"b", ""}}},
        {"blank and comma inside a value", {"a=\"x y,z\""}, {{"a", "x y,z"}}},
        {"lone quote invalid", {"a=\"x; b=2"}, {{"b", "2"}}},
        {"backslash invalid", {"a=x\\y; b=2"}, {{"b", "2"}}},
        {"invalid name skipped", {"a b=1; c=2; =3; d:e=4"}, {{"c", "2"}}},
        {"pair without equals skipped", {"flag; a=1"}, {{"a", "1"}}},
        {"empty value", {"a="}, {{"a", ""}}},
        {"equals in value", {"a=b=c"}, {{"a", "b=c"}}},
        {"session cookie",
         {"session_token_192x168x1x20_880=0123abcd"},
         {{"session_token_192x168x1x20_880", "0123abcd"}}},
        {"no header", {}, {}},
    };
    for (const auto& c : cases) {
        Headers headers;
        for (const auto& h : c.headers) headers.emplace_back("Cookie", h);
        auto cookies = makeRequest("GET", "/", headers).cookies();
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& cookie : cookies) got.emplace_back(cookie.name, cookie.value);
        EXPECT_EQ(got, c.want) << c.what;
    }
}

// The first writeHeader fixes the status, and a later one changes nothing. A write before any
// writeHeader fixes 200, so the later 500 is ignored.
TEST(Response, StatusIsWrittenOnce) {
    http::Response w;
    EXPECT_FALSE(w.statusWritten());
    EXPECT_EQ(w.status(), 200u);
    w.writeHeader(404);
    w.writeHeader(200);
    w.write("x");
    EXPECT_EQ(w.status(), 404u);

    http::Response implicit;
    implicit.write("Hallo");
    implicit.writeHeader(500);
    EXPECT_EQ(implicit.status(), 200u);
    EXPECT_EQ(implicit.body(), "Hallo");
}

// error sets a plain-text type with nosniff and appends a newline to the text.
TEST(Response, ErrorReply) {
    http::Response w;
    http::error(w, "Nur für Administratoren", 403);
    EXPECT_EQ(w.status(), 403u);
    EXPECT_EQ(w.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(w.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(w.body(), "Nur für Administratoren\n");

    // A second reply changes no status; its text is still appended.
    http::error(w, "DB-Fehler", 401);
    EXPECT_EQ(w.status(), 403u);
    EXPECT_EQ(w.body(), "Nur für Administratoren\nDB-Fehler\n");
}

// A redirect after an answer has been written sets neither status nor Location.
TEST(Response, RedirectAfterAnAnswerAddsNothing) {
    http::Response w;
    http::redirect(w, "/?event_id=3");
    EXPECT_EQ(w.status(), 303u);
    EXPECT_EQ(w.header("Location"), "/?event_id=3");

    http::Response failed;
    http::error(failed, "Serverfehler", 500);
    http::redirect(failed, "/");
    EXPECT_EQ(failed.status(), 500u);
    EXPECT_EQ(failed.header("Location"), "");
    EXPECT_EQ(failed.body(), "Serverfehler\n");
}

// CR and LF are each replaced by a blank, so "\r\n" becomes two blanks and no second header line
// can start.
TEST(Response, HeaderValuesCannotBreakLines) {
    http::Response w;
    w.setHeader("Location", "/x\r\nSet-Cookie: a=b");
    EXPECT_EQ(w.header("Location"), "/x  Set-Cookie: a=b");
    EXPECT_EQ(w.header("Set-Cookie"), "");
}

// The cases fill the cookie's fields in this order: name, value, path, Expires, HttpOnly, Secure,
// SameSite, Max-Age. An empty string or nullopt leaves an attribute out, and Max-Age 0 is still
// written. A name or value the header cannot carry makes setCookie return false and adds no
// header.
TEST(Response, SetCookie) {
    struct Case {
        const char* what;
        http::SetCookie cookie;
        bool ok;
        std::string header;
    };
    // Built with httpDate from the same number, so the expected header text has the same Expires
    // value.
    const std::string expires = http::httpDate(784111777);
    const Case cases[] = {
        {"session cookie attributes in order",
         {"session_token_10x0x0x1_5000", "abc123", "/", expires, true, true, "Lax", std::nullopt},
         true,
         "session_token_10x0x0x1_5000=abc123; Path=/; Expires=Sun, 06 Nov 1994 08:49:37 GMT; HttpOnly; Secure; "
         "SameSite=Lax"},
        {"removal with Max-Age 0", {"s", "", "", "", false, false, "", 0}, true, "s=; Max-Age=0"},
        {"positive Max-Age", {"s", "v", "/", "", false, false, "", 60}, true, "s=v; Path=/; Max-Age=60"},
        {"blank in value quoted", {"s", "a b", "", "", false, false, "", std::nullopt}, true, "s=\"a b\""},
        {"blank in name", {"session token", "v", "/", "", false, false, "", std::nullopt}, false, ""},
        {"colon in name", {"session_token_[::1]:80", "v", "/", "", false, false, "", std::nullopt}, false, ""},
        {"empty name", {"", "v", "/", "", false, false, "", std::nullopt}, false, ""},
        {"semicolon in value", {"s", "a;b", "/", "", false, false, "", std::nullopt}, false, ""},
        {"line break in value", {"s", "a\r\nb", "/", "", false, false, "", std::nullopt}, false, ""},
        {"semicolon in path", {"s", "v", "/;x", "", false, false, "", std::nullopt}, false, ""},
    };
    for (const auto& c : cases) {
        http::Response w;
        EXPECT_EQ(w.setCookie(c.cookie), c.ok) << c.what;
        EXPECT_EQ(w.header("Set-Cookie"), c.header) << c.what;
    }
}

// httpDate formats seconds since the epoch in the fixed GMT form. parseHttpDate also accepts the
// two older HTTP date forms. It refuses trailing text, an unknown month, an hour out of range and
// text that is no date.
TEST(HttpDate, FormatsAndParses) {
    EXPECT_EQ(http::httpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(http::httpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    struct Case {
        const char* text;
        std::optional<std::time_t> want;
    };
    const Case cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
        {"Sun Nov  6 08:49:37 1994", 784111777},
        {"Sun, 06 Nov 1994 08:49:37 GMT trailing", std::nullopt},
        {"Sun, 06 Foo 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 25:49:37 GMT", std::nullopt},
        {"", std::nullopt},
        {"gestern", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(http::util::parseHttpDate(c.text), c.want) << c.text;
}

}  // namespace
