/*
 * Turns mail text into 7-bit ASCII pieces. quotedPrintable walks the body one character at a time.
 * It uses utf8Length to keep multibyte characters whole and encodeUnit to choose between the
 * literal and the =XX form, and it inserts a soft break before a line would pass kMaxBodyLine.
 * subjectHeader sends a short printable subject unchanged; otherwise it cuts the subject at
 * character boundaries into base64 encoded-words of at most kWordBytes bytes. dateHeaderValue
 * formats local time with English names, and newMessageId joins 16 random bytes to the sender's
 * domain when that domain passes isDomainText.
 */
#include "mail/encoding.h"

#include <openssl/rand.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "mail/smtp_detail.h"

namespace mail::encoding {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// The high nibble indexes kHex first, so byte 0xC3 gives "=C3".
std::string hexTriplet(unsigned char byte) { return {'=', kHex[byte >> 4], kHex[byte & 15]}; }

// Bytes in the UTF-8 character that starts at text[i]; 1 for a byte that
// does not start a complete sequence, so broken input still advances.
size_t utf8Length(std::string_view text, size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t n = 1;
    // Leads 0xC0 and 0xC1 could only start overlong forms, and leads above 0xF4 lie beyond
    // Unicode, so both stay length 1.
    if (lead >= 0xC2 && lead <= 0xDF)
        n = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        n = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        n = 4;
    // If the sequence is cut off by the end of the text, or has a follow byte not of the form
    // 10xxxxxx, the result is 1. The lead byte alone is then written as =XX.
    if (n == 1 || i + n > text.size()) return 1;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
    return n;
}

// One character of the body as quoted-printable. A blank is literal unless
// it ends a line; at the start of a line "." and the "F" of "From " are
// encoded as well, because some relays add a dot or a ">" there.
std::string encodeUnit(std::string_view text, size_t i, size_t n, bool lineStart) {
    std::string unit;
    if (n > 1) {
        // Every byte of a multibyte character is encoded, so "é" (C3 A9) becomes "=C3=A9". That is
        // one six-character unit that quotedPrintable never splits.
        for (size_t k = 0; k < n; ++k) unit += hexTriplet(static_cast<unsigned char>(text[i + k]));
        return unit;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    // The end of the text counts as a line end, so a blank at the very end is encoded too.
    const bool endsLine = i + 1 == text.size() || text[i + 1] == '\n';
    if (c == ' ' || c == '\t') return endsLine ? hexTriplet(c) : std::string(1, static_cast<char>(c));
    if (lineStart && (c == '.' || (c == 'F' && text.substr(i, 5) == "From "))) return hexTriplet(c);
    // Printable ASCII stays literal except "=", which becomes "=3D" so a decoder cannot mistake it
    // for an escape.
    if (c >= 33 && c <= 126 && c != '=') return std::string(1, static_cast<char>(c));
    return hexTriplet(c);
}

// "Subject: " is 9 characters, so a printable subject of 69 characters makes 78 and passes, while
// 70 characters fails. A "=?" anywhere forces encoding, so a literal one cannot be read as an
// encoded-word.
bool fitsPlain(std::string_view prefix, std::string_view value) {
    if (prefix.size() + value.size() > kMaxHeaderLine) return false;
    if (value.find("=?") != std::string_view::npos) return false;
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

// Encoded-words of at most this many bytes of text: 56 base64 characters,
// so "Subject: " + "=?UTF-8?B?" + 56 + "?=" is 77 characters.
constexpr size_t kWordBytes = 42;

// Only letters, digits, dots and hyphens pass, with no leading, trailing or doubled dot. An empty
// domain fails, so newMessageId falls back to localhost.
bool isDomainText(std::string_view domain) {
    if (domain.empty() || domain.front() == '.' || domain.back() == '.') return false;
    if (domain.find("..") != std::string_view::npos) return false;
    for (char ch : domain) {
        const auto c = static_cast<unsigned char>(ch);
        if (!(std::isalnum(c) || c == '.' || c == '-')) return false;
    }
    return true;
}

}  // namespace

std::string quotedPrintable(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    size_t lineLength = 0;
    for (size_t i = 0; i < text.size();) {
        // A line feed is copied as a hard break and resets the count, so the next character counts
        // as a line start.
        if (text[i] == '\n') {
            out += '\n';
            lineLength = 0;
            ++i;
            continue;
        }
        const size_t n = utf8Length(text, i);
        std::string unit = encodeUnit(text, i, n, lineLength == 0);
        // One place is kept for the "=" of a soft break.
        if (lineLength > 0 && lineLength + unit.size() > kMaxBodyLine - 1) {
            out += "=\n";
            lineLength = 0;
            // Encoded again as a line start, because after the break a "." or "From " now begins a
            // line.
            unit = encodeUnit(text, i, n, true);
        }
        out += unit;
        lineLength += unit.size();
        i += n;
    }
    return out;
}

std::string subjectHeader(std::string_view subject) {
    constexpr std::string_view prefix = "Subject: ";
    if (fitsPlain(prefix, subject)) return std::string(prefix) + std::string(subject);
    std::string out(prefix);
    bool first = true;
    for (size_t i = 0; i < subject.size();) {
        size_t end = i;
        // Whole characters are added until the next one would pass kWordBytes. For example, 30
        // three-byte characters (90 bytes) become words of 14, 14 and 2 characters: 42, 42 and 6
        // bytes.
        while (end < subject.size()) {
            const size_t n = utf8Length(subject, end);
            if (end + n - i > kWordBytes && end > i) break;
            end += n;
        }
        if (!first) out += "\n ";
        out += "=?UTF-8?B?" + detail::base64(subject.substr(i, end - i)) + "?=";
        first = false;
        i = end;
    }
    return out;
}

std::string dateHeaderValue(std::time_t when) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    // tm_gmtoff is the local offset east of UTC in seconds. For example, -12600 gives -210
    // minutes, so absolute is 210 and the output is "-" 03 30, which prints "-0330".
    localtime_r(&when, &tm);
    const long offsetMinutes = tm.tm_gmtoff / 60;
    const long absolute = std::labs(offsetMinutes);
    char buf[64];
    // The % 7 and % 12 keep the table indexes in range whatever localtime_r left in tm.
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[tm.tm_wday % 7], tm.tm_mday,
                  kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  offsetMinutes < 0 ? '-' : '+', absolute / 60, absolute % 60);
    return buf;
}

velund::Result<std::string> newMessageId(std::string_view sender) {
    unsigned char random[16];
    // RAND_bytes returns 1 only on success. Any other result becomes an error, and no ID is built.
    if (RAND_bytes(random, sizeof random) != 1) return velund::Error("no random bytes for the Message-ID");
    std::string id = "<";
    // Each byte yields two lowercase hex digits, 32 in all.
    for (unsigned char b : random) {
        id += static_cast<char>(std::tolower(kHex[b >> 4]));
        id += static_cast<char>(std::tolower(kHex[b & 15]));
    }
    const size_t at = sender.rfind('@');
    const std::string_view domain = at == std::string_view::npos ? std::string_view() : sender.substr(at + 1);
    id += "@" + std::string(isDomainText(domain) ? domain : "localhost") + ">";
    return id;
}

}  // namespace mail::encoding
