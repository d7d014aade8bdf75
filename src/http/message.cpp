/*
 * Wraps Beast messages for handlers. Request decodes its target once when it is built and parses
 * form values on first use, caching them in a shared Form. Response records whether a status was
 * written, so later calls cannot change it, and it filters header names and values before they
 * reach Beast.
 */
#include "http/message.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>

#include "http/util.h"

namespace http {

namespace {

// Only these methods read a URL-encoded body; for a GET, only its query counts.
bool methodHasFormBody(std::string_view method) { return method == "POST" || method == "PUT" || method == "PATCH"; }

// Returns the first match; the pointer stays valid for as long as the cached Form lives.
const std::string* firstValue(const util::Pairs& pairs, std::string_view name) {
    for (const auto& [k, v] : pairs)
        if (k == name) return &v;
    return nullptr;
}

// Header values never carry a line break: a value built from request data
// must not be able to start a header of its own.
std::string headerSafe(std::string_view value) {
    std::string out(value);
    std::replace_if(
        out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; }, ' ');
    return out;
}

bool isAttributeSafe(std::string_view s) {
    return std::none_of(s.begin(), s.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        // A ';' would start a new attribute, and control bytes would break the header line.
        return u < 0x20 || u == 0x7f || c == ';';
    });
}

}  // namespace

// The three sources of form values, each in the order sent; formValue looks
// through them in this order.
struct Request::Form {
    util::Pairs body;
    util::Pairs query;
    util::Pairs multipart;
};

Request::Request(BeastRequest req, std::string peer)
    : req_(std::move(req)), peer_(std::move(peer)), method_(req_.method_string()) {
    if (auto t = util::parseTarget(req_.target())) {
        path_ = std::move(t->path);
        rawPath_ = std::move(t->rawPath);
        rawQuery_ = std::move(t->rawQuery);
    } else {
        // The server refuses such targets; a request built elsewhere keeps
        // its target undecoded rather than failing.
        std::string_view target = req_.target();
        size_t q = target.find('?');
        rawPath_ = path_ = std::string(target.substr(0, q));
        if (q != std::string_view::npos) rawQuery_ = std::string(target.substr(q + 1));
    }
}

std::string Request::host() const {
    // An absolute-form target takes precedence over the Host header.
    if (auto t = util::parseTarget(req_.target()); t && !t->authority.empty()) return t->authority;
    return header("Host");
}

std::string Request::header(std::string_view name) const {
    auto it = req_.find(name);
    return it == req_.end() ? std::string() : std::string(it->value());
}

bool Request::hasHeader(std::string_view name) const { return req_.find(name) != req_.end(); }

const Request::Form& Request::form() const {
    if (form_) return *form_;
    auto f = std::make_shared<Form>();
    util::parseUrlEncoded(rawQuery_, f->query);
    auto contentType = util::parseHeaderValue(header("Content-Type"));
    if (contentType) {
        // Multipart is parsed for any method, with its boundary taken from the Content-Type
        // parameter.
        if (contentType->type == "application/x-www-form-urlencoded" && methodHasFormBody(method_))
            util::parseUrlEncoded(req_.body(), f->body);
        else if (contentType->type == "multipart/form-data")
            util::parseMultipartForm(req_.body(), contentType->param("boundary"), f->multipart);
    }
    form_ = std::move(f);
    return *form_;
}

std::string Request::formValue(std::string_view name) const {
    const Form& f = form();
    // Body first: name=a in a POST body wins over ?name=b in the URL.
    for (const util::Pairs* source : {&f.body, &f.query, &f.multipart})
        if (const std::string* v = firstValue(*source, name)) return *v;
    return {};
}

std::string Request::queryValue(std::string_view name) const {
    const std::string* v = firstValue(form().query, name);
    return v ? *v : std::string();
}

bool Request::hasQueryValue(std::string_view name) const { return firstValue(form().query, name) != nullptr; }

std::vector<Cookie> Request::cookies() const {
    std::vector<Cookie> out;
    // Every field is walked, because find would return only the first Cookie header.
    for (const auto& field : req_)
        if (field.name() == beast_http::field::cookie) util::parseCookieHeader(field.value(), out);
    return out;
}

Response::Response() {
    res_.version(11);
    res_.result(beast_http::status::ok);
}

void Response::writeHeader(unsigned status) {
    if (statusWritten_) return;
    // Any status outside three digits becomes 500; for example, both 42 and 1000 give 500.
    if (status < 100 || status > 999) status = 500;
    res_.result(status);
    statusWritten_ = true;
}

void Response::setHeader(std::string_view name, std::string_view value) {
    if (!util::isToken(name)) return;
    res_.set(name, headerSafe(value));
}

void Response::addHeader(std::string_view name, std::string_view value) {
    if (!util::isToken(name)) return;
    // insert adds another field with the same name, whereas set in setHeader replaces the existing
    // ones.
    res_.insert(name, headerSafe(value));
}

std::string Response::header(std::string_view name) const {
    auto it = res_.find(name);
    return it == res_.end() ? std::string() : std::string(it->value());
}

bool Response::setCookie(const SetCookie& c) {
    if (!util::isToken(c.name)) return false;
    // A value a browser would not take back is refused as a whole rather
    // than sent altered: the caller learns it from the result.
    if (!std::all_of(c.value.begin(), c.value.end(),
                     [](char ch) { return util::isCookieValueByte(static_cast<unsigned char>(ch)); }))
        return false;
    if (!isAttributeSafe(c.path) || !isAttributeSafe(c.expires) || !isAttributeSafe(c.sameSite)) return false;

    std::string line = c.name + "=";
    // Blanks and commas are taken by browsers only inside quotes.
    if (c.value.find_first_of(" ,") != std::string::npos)
        line += "\"" + c.value + "\"";
    else
        line += c.value;
    if (!c.path.empty()) line += "; Path=" + c.path;
    if (!c.expires.empty()) line += "; Expires=" + c.expires;
    // A negative age is sent as 0, so -5 gives "Max-Age=0".
    if (c.maxAge) line += "; Max-Age=" + std::to_string(std::max(*c.maxAge, 0));
    if (c.httpOnly) line += "; HttpOnly";
    if (c.secure) line += "; Secure";
    if (!c.sameSite.empty()) line += "; SameSite=" + c.sameSite;
    res_.insert(beast_http::field::set_cookie, line);
    return true;
}

void Response::write(std::string_view data) {
    // The first write fixes the status at 200, so any other status has to be written before it.
    if (!statusWritten_) writeHeader(200);
    res_.body().append(data);
}

void redirect(Response& w, std::string_view location) {
    // A reply whose status is already written stays as it is.
    if (w.statusWritten()) return;
    w.setHeader("Location", location);
    w.writeHeader(303);
}

void error(Response& w, std::string_view message, unsigned status) {
    if (!w.statusWritten()) {
        // A Content-Length left by the handler would no longer match the error body.
        w.beast().erase(beast_http::field::content_length);
        w.setHeader("Content-Type", "text/plain; charset=utf-8");
        w.setHeader("X-Content-Type-Options", "nosniff");
        w.writeHeader(status);
    }
    // The message is appended even after a status was written, behind whatever the body already
    // holds.
    w.write(message);
    w.write("\n");
}

std::string httpDate(std::time_t t) {
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    gmtime_r(&t, &tm);
    // A four-digit year gives 29 characters, which fit into 40 bytes together with the terminator.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

}  // namespace http
