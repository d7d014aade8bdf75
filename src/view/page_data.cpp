#include "view/page_data.h"

#include <cstdint>
#include <string_view>

namespace view {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, uint32_t unit) {
    out += "\\u";
    out += kHex[(unit >> 12) & 0xf];
    out += kHex[(unit >> 8) & 0xf];
    out += kHex[(unit >> 4) & 0xf];
    out += kHex[unit & 0xf];
}

// Length of the well-formed UTF-8 sequence at s[i], 0 when it is malformed
// (overlong forms, surrogates and values above U+10FFFF included).
size_t utf8SequenceLength(std::string_view s, size_t i, uint32_t& codePoint) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    size_t len;
    uint32_t cp;
    if (b0 >= 0xc2 && b0 <= 0xdf) {
        len = 2;
        cp = b0 & 0x1f;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
        len = 3;
        cp = b0 & 0x0f;
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        const unsigned char b = byte(i + k);
        if ((b & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3f);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff)) || (cp >= 0xd800 && cp <= 0xdfff))
        return 0;
    codePoint = cp;
    return len;
}

// A JSON string literal that is also safe inside an HTML page: the markup
// characters are written as escapes, and so are the two line separators that
// end a line in JavaScript. Bytes that are not UTF-8 become U+FFFD, so the
// reply is always valid JSON.
void appendString(std::string& out, std::string_view s) {
    out += '"';
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '<':
                case '>':
                case '&':
                    appendUnicodeEscape(out, c);
                    break;
                default:
                    if (c < 0x20)
                        appendUnicodeEscape(out, c);
                    else
                        out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        uint32_t cp = 0;
        const size_t len = utf8SequenceLength(s, i, cp);
        if (len == 0) {
            appendUnicodeEscape(out, 0xfffd);
            ++i;
        } else if (cp == 0x2028 || cp == 0x2029) {
            appendUnicodeEscape(out, cp);
            i += len;
        } else {
            out.append(s.substr(i, len));
            i += len;
        }
    }
    out += '"';
}

}  // namespace

std::string toJson(const ValidationErrors& v) {
    std::string out = "{\"errors\":{";
    bool first = true;
    for (const auto& [field, message] : v.Errors) {  // std::map: keys ascending
        if (!first) out += ',';
        first = false;
        appendString(out, field);
        out += ':';
        appendString(out, message);
    }
    out += "}}\n";
    return out;
}

}  // namespace view
