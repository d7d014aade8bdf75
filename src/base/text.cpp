/*
 * Implements the shared text helpers with byte loops that use no locale. Escaping walks the input
 * once and appends either the byte or its entity. Case folding changes only ASCII letters. Port
 * parsing checks the digit shape with hasPortDigits before it checks the range.
 */
#include "base/text.h"

#include <algorithm>

namespace velund {
namespace {

// Only A to Z are shifted, so every other byte, including each byte of a UTF-8 sequence, is
// compared exactly.
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string htmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&#34;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return true;
}

bool hasPortDigits(std::string_view text) {
    return !text.empty() && text.size() <= 5 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<unsigned short> parsePort(std::string_view text) {
    if (!hasPortDigits(text)) return std::nullopt;
    unsigned long n = 0;
    // Five digits at most keep n below 100000, so it cannot overflow; "65536" gives 65536, which
    // the range check then refuses.
    for (char c : text) n = n * 10 + static_cast<unsigned long>(c - '0');
    if (n > 65535) return std::nullopt;
    return static_cast<unsigned short>(n);
}

}  // namespace velund
