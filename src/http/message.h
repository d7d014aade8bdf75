#pragma once
// The request and response that every handler sees. Handlers never touch a
// socket: they read a Request and fill a Response, so each route can be
// tested without the network.

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

namespace beast_http = boost::beast::http;
using BeastRequest = beast_http::request<beast_http::string_body>;
using BeastResponse = beast_http::response<beast_http::string_body>;

struct Cookie {
    std::string name;
    std::string value;
};

class Request {
public:
    // peer: the connection's remote address with port, e.g. "192.168.1.20:880"
    // (IPv6 as "[::1]:880").
    Request(BeastRequest req, std::string peer);

    const BeastRequest& beast() const { return req_; }
    // The method token exactly as sent ("GET", "post", "BREW").
    std::string_view method() const { return method_; }
    std::string_view target() const { return req_.target(); }
    // The path of the target, percent-decoded; rawPath keeps the escapes.
    const std::string& path() const { return path_; }
    const std::string& rawPath() const { return rawPath_; }
    const std::string& rawQuery() const { return rawQuery_; }
    const std::string& peer() const { return peer_; }
    const std::string& body() const { return req_.body(); }
    // The Host header (or the authority of an absolute-form target).
    std::string host() const;

    // The first value of a header, empty when absent.
    std::string header(std::string_view name) const;
    bool hasHeader(std::string_view name) const;

    // A named parameter: the first value from the URL-encoded body (for POST,
    // PUT and PATCH), else from the query string, else from a multipart body;
    // empty when missing. Values are taken as sent.
    std::string formValue(std::string_view name) const;
    // A parameter of the query string only.
    std::string queryValue(std::string_view name) const;
    bool hasQueryValue(std::string_view name) const;

    // Cookies in the order sent (all Cookie headers).
    std::vector<Cookie> cookies() const;

private:
    struct Form;
    const Form& form() const;

    BeastRequest req_;
    std::string peer_;
    std::string method_;
    std::string path_, rawPath_, rawQuery_;
    mutable std::shared_ptr<const Form> form_;
};

struct SetCookie {
    std::string name, value, path, expires;  // expires: an HTTP date, empty for none
    bool httpOnly = false, secure = false;
    std::string sameSite;  // "Lax", empty for none
    std::optional<int> maxAge;
};

class Response {
public:
    Response();

    // The status can be set once; later attempts change nothing.
    void writeHeader(unsigned status);
    bool statusWritten() const { return statusWritten_; }
    unsigned status() const { return res_.result_int(); }

    void setHeader(std::string_view name, std::string_view value);
    void addHeader(std::string_view name, std::string_view value);
    std::string header(std::string_view name) const;
    // Adds a Set-Cookie header; an invalid name or value sets nothing.
    // Returns whether the cookie was set.
    bool setCookie(const SetCookie& c);

    // Appends to the body; writes status 200 first if none was written.
    void write(std::string_view data);
    std::string& body() { return res_.body(); }
    const std::string& body() const { return res_.body(); }

    BeastResponse& beast() { return res_; }
    const BeastResponse& beast() const { return res_; }

private:
    BeastResponse res_;
    bool statusWritten_ = false;
};

// 303 to a path of this server.
void redirect(Response& w, std::string_view location);
// The plain-text error reply: status, text/plain; charset=utf-8, nosniff,
// the message and a line feed.
void error(Response& w, std::string_view message, unsigned status);
// "Thu, 24 Apr 2026 17:31:00 GMT"
std::string httpDate(std::time_t t);

}  // namespace http
