/*
 * Parses mail files saved by the test SMTP server into ReceivedMail. readReceivedMail splits the
 * envelope lines from the raw message, unfolds the CR LF header block, and decodes the Subject's
 * encoded-words and the body's transfer encoding. savedMailFiles returns a sorted listing that
 * callers can diff against an earlier one. checkWithPython hands the same files to an external
 * Python checker. The base64, Q and quoted-printable decoders are lenient: they skip or copy
 * malformed input instead of rejecting it.
 */
#include "support/received_mail.h"

#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace testsupport {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string unbracket(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.pop_back();
    // Trailing blanks and CR are trimmed first, and brackets go only when both ends have them:
    // "<a@b>" gives "a@b", "a@b>" stays as is.
    if (s.size() >= 2 && s.front() == '<' && s.back() == '>') return s.substr(1, s.size() - 2);
    return s;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string decodeBase64(std::string_view text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        const size_t v = alphabet.find(c);
        if (v == std::string::npos) continue;  // padding and anything else
        // Each valid character adds 6 bits, and once 8 are pending the top byte is output: "TWE="
        // yields 'M' after W and 'a' after E, giving "Ma", and the 2 leftover bits are dropped.
        bits = bits << 6 | static_cast<unsigned>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>(bits >> count & 0xFF);
        }
    }
    return out;
}

// "Q" text of an encoded-word: "_" is a blank, =XX a byte.
std::string decodeQ(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '_') {
            out += ' ';
        } else if (text[i] == '=' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

std::string ReceivedMail::header(std::string_view name) const {
    // Names compare case-insensitively, so header("subject") finds "Subject"; the first match
    // wins.
    const std::string wanted = lower(name);
    for (const auto& [n, v] : headers)
        if (lower(n) == wanted) return v;
    return "";
}

std::string decodeQuotedPrintable(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A CR is dropped only before an LF, so CR LF line ends become "\n" while a lone CR stays.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // the "\n" follows
        if (c != '=') {
            out += c;
            continue;
        }
        // A "=" right before a line end is a soft break: both vanish and the two lines join.
        if (text.substr(i + 1, 2) == "\r\n") {
            i += 2;
        } else if (text.substr(i + 1, 1) == "\n") {
            i += 1;
        } else if (i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;  // not an escape: kept as it stands
        }
    }
    return out;
}

std::string decodeEncodedWords(std::string_view value) {
    std::string out;
    std::string pendingBlanks;  // between two encoded-words they vanish
    bool lastWasEncoded = false;
    size_t i = 0;
    while (i < value.size()) {
        if (value[i] == ' ' || value[i] == '\t') {
            pendingBlanks += value[i++];
            continue;
        }
        size_t end = value.find_first_of(" \t", i);
        if (end == std::string_view::npos) end = value.size();
        const std::string_view word = value.substr(i, end - i);
        i = end;
        // =?charset?B|Q?text?=
        const size_t q1 = word.size() > 4 ? word.find('?', 2) : std::string_view::npos;
        // A word counts as encoded only if it starts with "=?", ends with "?=" and has one letter
        // between the charset's closing "?" and another "?". For "=?UTF-8?Q?J=C3=B6?=", q1 is 7,
        // the letter is 'Q' and the text is "J=C3=B6".
        const bool encoded = word.starts_with("=?") && word.ends_with("?=") && q1 != std::string_view::npos &&
                             q1 + 3 <= word.size() - 2 && word[q1 + 2] == '?';
        const size_t q2 = q1 + 2;
        if (encoded) {
            const char enc = static_cast<char>(std::toupper(static_cast<unsigned char>(word[q1 + 1])));
            const std::string_view text = word.substr(q2 + 1, word.size() - q2 - 3);
            // Blanks before an encoded-word are kept only after plain text; between two
            // encoded-words they are dropped.
            if (!lastWasEncoded) out += pendingBlanks;
            // Any letter other than B, including an unknown one, is decoded as Q.
            out += enc == 'B' ? decodeBase64(text) : decodeQ(text);
        } else {
            out += pendingBlanks;
            out += word;
        }
        pendingBlanks.clear();
        lastWasEncoded = encoded;
    }
    return out + pendingBlanks;
}

std::optional<ReceivedMail> readReceivedMail(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    // The envelope ends at the first "\n\n"; a file without one is not treated as a saved mail.
    const size_t envelopeEnd = text.find("\n\n");
    if (envelopeEnd == std::string::npos) return std::nullopt;

    ReceivedMail m;
    m.file = file;
    std::istringstream envelope(text.substr(0, envelopeEnd));
    std::string line;
    while (std::getline(envelope, line)) {
        if (line.starts_with("X-Envelope-From: ")) m.envelopeFrom = unbracket(line.substr(17));
        if (line.starts_with("X-Envelope-To: ")) m.envelopeTo.push_back(unbracket(line.substr(15)));
    }
    m.raw = text.substr(envelopeEnd + 2);

    size_t headEnd = m.raw.find("\r\n\r\n");
    // Without a blank line, the whole message counts as header and the body is empty.
    size_t bodyStart = headEnd == std::string::npos ? m.raw.size() : headEnd + 4;
    if (headEnd == std::string::npos) headEnd = m.raw.size();
    const std::string head = m.raw.substr(0, headEnd);
    for (size_t pos = 0; pos < head.size();) {
        size_t eol = head.find("\r\n", pos);
        if (eol == std::string::npos) eol = head.size();
        const std::string l = head.substr(pos, eol - pos);
        pos = eol + 2;
        // A line starting with a blank or tab continues the previous field.
        if (!l.empty() && (l[0] == ' ' || l[0] == '\t') && !m.headers.empty()) {
            m.headers.back().second += l;  // folding: the line end goes, the blank stays
            continue;
        }
        const size_t colon = l.find(':');
        if (colon == std::string::npos) continue;
        std::string value = l.substr(colon + 1);
        if (!value.empty() && value[0] == ' ') value.erase(0, 1);
        m.headers.emplace_back(l.substr(0, colon), value);
    }
    m.subject = decodeEncodedWords(m.header("Subject"));

    std::string body = m.raw.substr(bodyStart);
    if (lower(m.header("Content-Transfer-Encoding")) == "quoted-printable") {
        body = decodeQuotedPrintable(body);
    } else {
        // Other encodings are not decoded; only every CR is removed, so line ends become "\n".
        body.erase(std::remove(body.begin(), body.end(), '\r'), body.end());
    }
    // The line end that closes the last line belongs to the data, not the text.
    if (body.ends_with("\n")) body.pop_back();
    m.body = body;
    return m;
}

std::vector<std::filesystem::path> savedMailFiles(const std::filesystem::path& maildir) {
    std::vector<std::filesystem::path> files;
    if (!std::filesystem::is_directory(maildir)) return files;
    for (const auto& entry : std::filesystem::directory_iterator(maildir)) {
        const std::string name = entry.path().filename().string();
        // Names starting with "." are left out, and so are subdirectories.
        if (entry.is_regular_file() && !name.empty() && name[0] != '.') files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

MailCheck checkWithPython(const std::vector<std::filesystem::path>& files) {
    std::string command = "python3 '" VELUND_SOURCE_DIR "/tests/mail/check_messages.py'";
    // Each path is wrapped in single quotes for the shell, and 2>&1 merges the checker's stderr
    // into the captured output.
    for (const auto& f : files) command += " '" + f.string() + "'";
    command += " 2>&1";
    MailCheck check;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return check;
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) check.output.append(buf, n);
    const int status = ::pclose(pipe);
    // A checker killed by a signal reports -1, the same as a popen that failed.
    check.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return check;
}

}  // namespace testsupport
