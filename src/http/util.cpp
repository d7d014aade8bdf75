/*
 * Parsing and encoding helpers for the HTTP code: request targets, percent-encoding, header tokens
 * and parameters, url-encoded and multipart form bodies, cookies, HTTP dates and content sniffing.
 * The parsers walk string_views and copy only into their results. Depending on the function,
 * malformed input yields nullopt or just drops the bad element. percentDecode and escapePath
 * delegate to Boost.URL; parseTarget decodes paths through percentDecode, and parseMultipartForm
 * reads each part's Content-Disposition through parseHeaderValue.
 */
#include "http/util.h"

#include <algorithm>
#include <array>
#include <boost/url/encode.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/rfc/pchars.hpp>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/text.h"

namespace http::util {

namespace {

// Token characters are letters, digits and the listed symbols. The '\0' test is needed because
// strchr also finds the string's terminator.
bool isTchar(unsigned char c) {
    if (std::isalnum(c)) return true;
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && velund::equalsIgnoreCase(s.substr(0, prefix.size()), prefix);
}

// Splits "/path?query" into its parts; the path must decode.
bool splitOriginForm(std::string_view s, Target& t) {
    // Only the path is decoded, and '+' stays '+'; the query stays raw. Example: "/a%20b?x=1"
    // gives rawPath "/a%20b", path "/a b" and rawQuery "x=1". A bad escape such as "%zz" rejects
    // the whole target.
    size_t q = s.find('?');
    t.rawPath = std::string(s.substr(0, q));
    t.rawQuery = q == std::string_view::npos ? std::string() : std::string(s.substr(q + 1));
    auto decoded = percentDecode(t.rawPath, false);
    if (!decoded) return false;
    t.path = std::move(*decoded);
    return true;
}

// A scheme is a letter followed by letters, digits, '+', '-' or '.'.
bool isSchemeName(std::string_view s) {
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

// Only ASCII reaches here. DEL and the controls not listed make the data non-text.
bool isTextByte(unsigned char c) {
    // Control characters that plain text files commonly hold.
    if (c < 0x20) return c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == 0x1b;
    return c != 0x7f;
}

// Valid UTF-8 without control characters; a sequence cut off at the end of
// the sample counts as valid, because only the first bytes are looked at.
bool looksLikeUtf8Text(std::string_view s, bool truncated) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if (!isTextByte(c)) return false;
            ++i;
            continue;
        }
        size_t len;
        unsigned min;
        unsigned cp;
        if ((c & 0xe0) == 0xc0) {
            len = 2, min = 0x80, cp = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            len = 3, min = 0x800, cp = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            len = 4, min = 0x10000, cp = c & 0x07;
        } else {
            return false;
        }
        // An unfinished sequence at the end is accepted only when the sample was cut off, and only
        // if the bytes present are continuation bytes.
        if (i + len > s.size()) {
            if (!truncated) return false;
            for (size_t k = i + 1; k < s.size(); ++k)
                if ((static_cast<unsigned char>(s[k]) & 0xc0) != 0x80) return false;
            return true;
        }
        for (size_t k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3f);
        }
        if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        i += len;
    }
    return true;
}

// Exact, case-sensitive three-letter English month names; -1 for anything else.
int monthIndex(const char* name) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i)
        if (std::strcmp(name, months[i]) == 0) return i;
    return -1;
}

}  // namespace

// Trims only spaces and tabs, not CR or LF.
std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Each comma-separated element is trimmed and compared ignoring case, so "keep-alive, Upgrade"
// contains "upgrade".
bool hasToken(std::string_view list, std::string_view token) {
    while (!list.empty()) {
        size_t comma = list.find(',');
        if (velund::equalsIgnoreCase(trimBlanks(list.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

bool isToken(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return isTchar(static_cast<unsigned char>(c)); });
}

bool isCookieValueByte(unsigned char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != ';' && c != '\\'; }

// Every byte up to and including space, and DEL, rejects the target before any form is tried.
// Bytes from 0x80 upward pass this check.
std::optional<Target> parseTarget(std::string_view target) {
    if (target.empty()) return std::nullopt;
    for (char c : target) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f) return std::nullopt;
    }
    Target t;
    if (target == "*") {
        t.path = t.rawPath = "*";
        return t;
    }
    if (target.front() == '/') {
        if (!splitOriginForm(target, t)) return std::nullopt;
        return t;
    }
    size_t sep = target.find("://");
    if (sep != std::string_view::npos && isSchemeName(target.substr(0, sep))) {
        std::string_view rest = target.substr(sep + 3);
        size_t end = rest.find_first_of("/?");
        t.authority = std::string(rest.substr(0, end));
        if (t.authority.empty()) return std::nullopt;
        if (end == std::string_view::npos) return t;
        if (!splitOriginForm(rest.substr(end), t)) return std::nullopt;
        return t;
    }
    // The authority form ("host:443") that only CONNECT uses.
    if (target.find_first_of("/?#@") != std::string_view::npos) return std::nullopt;
    t.authority = std::string(target);
    return t;
}

// Boost.URL validates the escapes first, so a stray '%' gives nullopt. plusAsSpace is set for form
// data.
std::optional<std::string> percentDecode(std::string_view s, bool plusAsSpace) {
    auto pct = boost::urls::make_pct_string_view(s);
    if (!pct) return std::nullopt;
    return pct->decode(boost::urls::encoding_opts(plusAsSpace));
}

// Keeps path characters and '/' and percent-encodes the rest, so "a b?" becomes "a%20b%3F".
std::string escapePath(std::string_view path) {
    static constexpr auto pathChars = boost::urls::pchars + boost::urls::grammar::lut_chars('/');
    return boost::urls::encode(path, pathChars);
}

// Each "&"-separated pair is decoded with '+' as space. A pair without '=' gets an empty value,
// and empty pairs are skipped. A pair whose key or value fails to decode is dropped. Duplicate
// keys are all kept, in order.
void parseUrlEncoded(std::string_view s, Pairs& out) {
    while (!s.empty()) {
        size_t amp = s.find('&');
        std::string_view pair = s.substr(0, amp);
        s = amp == std::string_view::npos ? std::string_view() : s.substr(amp + 1);
        if (pair.empty()) continue;
        size_t eq = pair.find('=');
        auto key = percentDecode(pair.substr(0, eq), true);
        auto value = percentDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
        if (key && value) out.emplace_back(std::move(*key), std::move(*value));
    }
}

// Returns the first parameter with exactly this name. parseHeaderValue lowers names, so callers
// must ask in lower case. A missing parameter and an empty value both give "".
std::string HeaderValue::param(std::string_view name) const {
    for (const auto& [k, v] : params)
        if (k == name) return v;
    return {};
}

// Example: `text/html; Charset="utf-8"` gives type "text/html" and the parameter charset=utf-8.
// Type and names are lowered, values are kept as written. Any malformed parameter rejects the
// whole value.
std::optional<HeaderValue> parseHeaderValue(std::string_view s) {
    HeaderValue hv;
    size_t semi = s.find(';');
    hv.type = lowered(trimBlanks(s.substr(0, semi)));
    if (hv.type.empty()) return std::nullopt;
    if (semi == std::string_view::npos) return hv;
    s.remove_prefix(semi + 1);
    while (true) {
        s = trimBlanks(s);
        if (s.empty()) return hv;
        if (s.front() == ';') {
            s.remove_prefix(1);
            continue;
        }
        size_t n = 0;
        while (n < s.size() && isTchar(static_cast<unsigned char>(s[n]))) ++n;
        if (n == 0) return std::nullopt;
        std::string name = lowered(s.substr(0, n));
        s = trimBlanks(s.substr(n));
        if (s.empty() || s.front() != '=') return std::nullopt;
        s = trimBlanks(s.substr(1));
        std::string value;
        if (!s.empty() && s.front() == '"') {
            size_t i = 1;
            for (; i < s.size() && s[i] != '"'; ++i) {
                // A backslash takes the next character literally, including a quote.
                if (s[i] == '\\' && i + 1 < s.size()) ++i;
                value += s[i];
            }
            if (i >= s.size()) return std::nullopt;  // no closing quote
            s.remove_prefix(i + 1);
        } else {
            // An unquoted value runs to the next ';', which the loop then skips.
            size_t end = s.find(';');
            value = std::string(trimBlanks(s.substr(0, end)));
            s = end == std::string_view::npos ? std::string_view() : s.substr(end);
        }
        hv.params.emplace_back(std::move(name), std::move(value));
    }
}

// Collects the plain fields of a multipart form body into out. Parts with a filename and parts
// without a name are skipped. Delimiters count only at the start of the body or after a newline,
// and lines may end in CRLF or LF. Malformed structure stops parsing, but fields already found are
// kept.
void parseMultipartForm(std::string_view body, std::string_view boundary, Pairs& out) {
    if (boundary.empty()) return;
    const std::string delimiter = "--" + std::string(boundary);
    const std::string lineDelimiter = "\n" + delimiter;

    // The first delimiter stands at the start or after a preamble line.
    size_t pos;
    if (body.substr(0, delimiter.size()) == delimiter) {
        pos = 0;
    } else {
        pos = body.find(lineDelimiter);
        if (pos == std::string_view::npos) return;
        ++pos;
    }
    while (true) {
        pos += delimiter.size();
        // "--" right after a delimiter marks the closing delimiter.
        if (body.substr(pos, 2) == "--") return;  // the closing delimiter
        size_t eol = body.find('\n', pos);
        if (eol == std::string_view::npos) return;
        std::string_view padding = body.substr(pos, eol - pos);
        if (!padding.empty() && padding.back() == '\r') padding.remove_suffix(1);
        // Only blanks may follow a delimiter on its line.
        if (!trimBlanks(padding).empty()) return;
        pos = eol + 1;

        // Part headers up to an empty line.
        std::optional<HeaderValue> disposition;
        while (true) {
            size_t end = body.find('\n', pos);
            if (end == std::string_view::npos) return;
            std::string_view line = body.substr(pos, end - pos);
            pos = end + 1;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (line.empty()) break;
            size_t colon = line.find(':');
            if (colon == std::string_view::npos) return;
            if (velund::equalsIgnoreCase(line.substr(0, colon), "Content-Disposition"))
                disposition = parseHeaderValue(line.substr(colon + 1));
        }

        // The search starts at the newline that ended the headers, so an empty part directly
        // followed by the next delimiter is found.
        size_t next = body.find(lineDelimiter, pos > 0 ? pos - 1 : 0);
        if (next == std::string_view::npos) return;
        size_t contentEnd = next;
        // A CR before the delimiter's newline belongs to the delimiter line, not to the content.
        if (contentEnd > pos && body[contentEnd - 1] == '\r') --contentEnd;
        std::string_view content = contentEnd > pos ? body.substr(pos, contentEnd - pos) : std::string_view();

        if (disposition && disposition->type == "form-data") {
            std::string name = disposition->param("name");
            if (!name.empty() && disposition->param("filename").empty())
                out.emplace_back(std::move(name), std::string(content));
        }
        // next points at the newline, so next + 1 is the start of the delimiter, which the top of
        // the loop skips.
        pos = next + 1;
    }
}

// Example: `a=1; b="x y"` yields a=1 and b=x y. Elements without '=', with a non-token name or
// with a forbidden value byte are skipped. Quotes are stripped only when they enclose the value.
void parseCookieHeader(std::string_view line, std::vector<Cookie>& out) {
    while (!line.empty()) {
        size_t semi = line.find(';');
        std::string_view part = trimBlanks(line.substr(0, semi));
        line = semi == std::string_view::npos ? std::string_view() : line.substr(semi + 1);
        size_t eq = part.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view name = part.substr(0, eq);
        std::string_view value = part.substr(eq + 1);
        if (!isToken(name)) continue;
        if (value.size() > 1 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (!std::all_of(value.begin(), value.end(),
                         [](char c) { return isCookieValueByte(static_cast<unsigned char>(c)); }))
            continue;
        out.push_back(Cookie{std::string(name), std::string(value)});
    }
}

// Accepts three layouts: "Wdy, DD Mon YYYY hh:mm:ss GMT", "Weekday, DD-Mon-YY hh:mm:ss GMT" and
// the asctime form "Wdy Mon D hh:mm:ss YYYY". %n together with used == len rejects trailing text.
// The weekday name is never checked.
std::optional<std::time_t> parseHttpDate(std::string_view s) {
    if (s.size() > 64) return std::nullopt;
    const std::string text(s);
    char weekday[16] = {}, month[4] = {};
    int day = 0, year = 0, hour = 0, minute = 0, second = 0, used = 0;
    const int len = static_cast<int>(text.size());
    bool ok = (std::sscanf(text.c_str(), "%3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d GMT%n", weekday, &day, month,
                           &year, &hour, &minute, &second, &used) == 7 &&
               used == len);
    if (!ok) {
        used = 0;
        ok = std::sscanf(text.c_str(), "%15[A-Za-z], %2d-%3[A-Za-z]-%2d %2d:%2d:%2d GMT%n", weekday, &day, month, &year,
                         &hour, &minute, &second, &used) == 7 &&
             used == len;
        // Two-digit years below 70 become 20xx and the rest 19xx, so 94 gives 1994 and 05 gives
        // 2005.
        if (ok) year += year < 70 ? 2000 : 1900;
    }
    if (!ok) {
        used = 0;
        ok = std::sscanf(text.c_str(), "%3[A-Za-z] %3[A-Za-z] %2d %2d:%2d:%2d %4d%n", weekday, month, &day, &hour,
                         &minute, &second, &year, &used) == 7 &&
             used == len;
    }
    if (!ok) return std::nullopt;
    int mon = monthIndex(month);
    // Second 60 is allowed for a leap second, and years before 1970 are rejected. Day 31 is not
    // checked against the month, so timegm rolls it into the next month.
    if (mon < 0 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
        second > 60 || year < 1970)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = mon;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return timegm(&tm);
}

// Looks at most at the first 512 bytes. The order of checks is: binary signatures by prefix, the
// WebP check, HTML tags after leading whitespace, "<?xml", then UTF-8 text. Anything else is
// application/octet-stream.
std::string sniffContentType(std::string_view data) {
    constexpr size_t kSample = 512;
    const bool truncated = data.size() > kSample;
    data = data.substr(0, kSample);

    struct Signature {
        std::string_view prefix;
        const char* type;
    };
    static const Signature binary[] = {
        {std::string_view("\x89PNG\r\n\x1a\n", 8), "image/png"},
        {"GIF87a", "image/gif"},
        {"GIF89a", "image/gif"},
        {"\xff\xd8\xff", "image/jpeg"},
        {std::string_view("\x00\x00\x01\x00", 4), "image/x-icon"},
        {"%PDF-", "application/pdf"},
        {"wOF2", "font/woff2"},
        {"wOFF", "font/woff"},
        {std::string_view("\x00"
                          "asm",
                          4),
         "application/wasm"},
        {"\x1f\x8b\x08", "application/x-gzip"},
        {"PK\x03\x04", "application/zip"},
    };
    for (const auto& sig : binary)
        if (data.substr(0, sig.prefix.size()) == sig.prefix) return sig.type;
    // Needs both "RIFF" at offset 0 and "WEBPVP" at offset 8; the four bytes between them are not
    // checked.
    if (data.size() >= 14 && data.substr(0, 4) == "RIFF" && data.substr(8, 6) == "WEBPVP") return "image/webp";

    std::string_view text = data;
    while (!text.empty() && std::strchr("\t\n\f\r ", text.front()) && text.front() != '\0') text.remove_prefix(1);
    static const std::string_view htmlStarts[] = {
        "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
        "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};
    for (auto tag : htmlStarts) {
        // A tag must be followed by a space or '>', so "<a>" counts as HTML but "<abc" does not;
        // tags match ignoring case.
        if (startsWithNoCase(text, tag) && text.size() > tag.size() &&
            (text[tag.size()] == ' ' || text[tag.size()] == '>'))
            return "text/html; charset=utf-8";
    }
    if (text.substr(0, 5) == "<?xml") return "text/xml; charset=utf-8";
    // The text check uses the whole sample, including any leading whitespace. truncated says
    // whether bytes were cut off after it.
    if (looksLikeUtf8Text(data, truncated)) return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

}  // namespace http::util
