#pragma once
// The one reader of the mails that the test SMTP server saved: every test
// that looks at a mail goes through it, so a change of the message format
// is followed in one place. A saved file holds "X-Envelope-From: <addr>",
// one "X-Envelope-To: <addr>" per recipient, a blank line, then the message
// exactly as received (CR LF line ends).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

struct ReceivedMail {
    std::filesystem::path file;           // where the server saved it
    std::string envelopeFrom;             // without angle brackets
    std::vector<std::string> envelopeTo;  // without angle brackets
    std::string raw;                      // the message as received
    // Header fields in order: name as sent, value unfolded (line ends of
    // folding removed), without the blank after the colon.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string subject;  // decoded: RFC 2047 encoded-words as UTF-8 text
    std::string body;     // decoded from its transfer encoding; line ends "\n"

    // The first header of that name (any case); empty when absent.
    std::string header(std::string_view name) const;
};

// Parses one saved file; nullopt when it cannot be read or has no envelope.
std::optional<ReceivedMail> readReceivedMail(const std::filesystem::path& file);

// The saved mail files of the directory (hidden files being written are
// left out), sorted by name, which is the order of arrival.
std::vector<std::filesystem::path> savedMailFiles(const std::filesystem::path& maildir);

// Runs tests/mail/check_messages.py (Python's email package with the strict
// policy) over the files. `output` holds its JSON line per message (decoded
// subject and body) and its complaints; `status` is its exit status (0 when
// every message is sound).
struct MailCheck {
    int status = -1;
    std::string output;
};
MailCheck checkWithPython(const std::vector<std::filesystem::path>& files);

// Quoted-printable (RFC 2045) back to bytes: soft breaks removed, =XX
// decoded, CR LF line ends as "\n".
std::string decodeQuotedPrintable(std::string_view text);

// An unstructured header value with RFC 2047 encoded-words (B or Q, any
// case) decoded; blanks between adjacent encoded-words vanish.
std::string decodeEncodedWords(std::string_view value);

}  // namespace testsupport
