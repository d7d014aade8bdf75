#pragma once
// Readers and writers for the pieces of HTTP messages: request targets,
// URL-encoded and multipart forms, cookies, dates and content types. They
// touch no socket and keep no state, so the request, the router, the static
// files and the server share them and each can be fed hostile input alone.

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/message.h"

namespace http::util {

// A request target split into its parts. Origin form ("/p?q"), absolute form
// ("http://host/p?q"), "*" and the authority form of CONNECT ("host:443").
struct Target {
    std::string path;       // percent-decoded
    std::string rawPath;    // as sent
    std::string rawQuery;   // as sent, without the "?"
    std::string authority;  // only for the absolute and authority forms
};
// nullopt when the target is empty, holds blanks or control characters, or
// its path has a malformed percent escape.
std::optional<Target> parseTarget(std::string_view target);

// nullopt on a malformed escape ("%zz", "%4"). With plusAsSpace, "+" is a
// blank, as HTML forms encode it.
std::optional<std::string> percentDecode(std::string_view s, bool plusAsSpace);

// Percent-encodes what may not stand in a path; "/" stays.
std::string escapePath(std::string_view path);

using Pairs = std::vector<std::pair<std::string, std::string>>;

// "a=1&b=x+y%21" as an HTML form sends it, appended in order. A pair with a
// malformed escape is skipped; the others still count.
void parseUrlEncoded(std::string_view s, Pairs& out);

// A header value of the form `type; name=value; name="quoted value"`.
// The type and the parameter names are lower-cased; quotes are removed.
struct HeaderValue {
    std::string type;
    Pairs params;
    // The value of a parameter; empty when absent.
    std::string param(std::string_view name) const;
};
std::optional<HeaderValue> parseHeaderValue(std::string_view s);

// The value fields of a multipart/form-data body, appended in order. File
// parts (those with a file name) are left out: no handler reads uploads.
// Reading stops at the first malformed part; what came before counts.
void parseMultipartForm(std::string_view body, std::string_view boundary, Pairs& out);

// A token of RFC 9110 (header names, cookie names, method names).
bool isToken(std::string_view s);
// A byte a browser accepts in a cookie value (blanks and commas included).
bool isCookieValueByte(unsigned char c);
// The cookies of one Cookie header, appended in order; invalid pairs are
// skipped.
void parseCookieHeader(std::string_view line, std::vector<Cookie>& out);

// IMF-fixdate, RFC 850 and asctime forms; nullopt when none fits.
std::optional<std::time_t> parseHttpDate(std::string_view s);

// A content type guessed from the first bytes: a few well-known binary
// signatures, HTML, then "text/plain; charset=utf-8" for valid UTF-8 text
// and "application/octet-stream" for everything else.
std::string sniffContentType(std::string_view data);

// Strips blanks and tabs on both ends.
std::string_view trimBlanks(std::string_view s);
// Whether a comma-separated header value holds the token (any case).
bool hasToken(std::string_view list, std::string_view token);

}  // namespace http::util
