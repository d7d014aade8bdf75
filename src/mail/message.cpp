// The HTML message of a member mail and its encoding for the DATA command.
// The message is plain ASCII with short lines: the subject in RFC 2047
// encoded-words when it needs them, the body in quoted-printable.

#include <string>
#include <string_view>

#include "base/text.h"
#include "mail/encoding.h"
#include "mail/mail.h"
#include "mail/smtp_detail.h"

namespace mail {

namespace {

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

// A line end inside the subject would start a header of the sender's choice.
std::string oneLine(std::string_view subject) {
    std::string s(subject);
    for (char& c : s)
        if (c == '\r' || c == '\n') c = ' ';
    return s;
}

// The caller's HTML text with the fixed footer; its line feeds become HTML
// line breaks, so the decoded body is one line. The footer's values come from
// settings and the Host header of a request, so they are escaped here.
std::string buildBody(const MailConfig& config, std::string_view inhalt) {
    const std::string group = velund::htmlEscape(config.group);
    const std::string portal = velund::htmlEscape(config.portalUrl);
    const std::string sender = velund::htmlEscape(config.from);
    std::string body(inhalt);
    // "erhälst" and the "</br>" below are kept exactly as members know
    // every mail's footer.
    body += "\n\n Du erhälst diese E-Mail, weil Du Mitglied in unserer Gruppe " + group + " bist.\n";
    body += "\nPortalseite im Internet: <a href=\"" + portal + "\">" + portal + "</a>";
    body += "\nFür Fragen wende Dich bitte an: <a href='mailto:" + sender + "?subject=Frage zur Registrierung'>" +
            sender + "</a>";
    replaceAll(body, "\n", "</br>");
    return body;
}

}  // namespace

std::string buildMessage(const MailConfig& config, std::string_view to, std::string_view betreff,
                         std::string_view inhalt, const MessageStamp& stamp) {
    std::string message = "From: " + oneLine(config.from) + "\n";
    message += "To: " + oneLine(to) + "\n";
    message += "Date: " + stamp.date + "\n";
    message += "Message-ID: " + stamp.messageId + "\n";
    message += encoding::subjectHeader("[" + oneLine(config.group) + "] " + oneLine(betreff)) + "\n";
    message += "MIME-Version: 1.0\n";
    message += "Content-Type: text/html; charset=UTF-8\n";
    message += "Content-Transfer-Encoding: quoted-printable\n\n";
    message += encoding::quotedPrintable(buildBody(config, inhalt));
    return message;
}

velund::Result<MessageStamp> newStamp(const MailConfig& config, std::time_t now) {
    auto id = encoding::newMessageId(config.from);
    if (!id) return id.error();
    return MessageStamp{encoding::dateHeaderValue(now), *id};
}

namespace detail {

std::string encodeData(std::string_view message) {
    std::string out;
    out.reserve(message.size() + message.size() / 64 + 8);
    bool lineStart = true;
    for (size_t i = 0; i < message.size(); ++i) {
        const char c = message[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n') ++i;
            out += "\r\n";
            lineStart = true;
            continue;
        }
        if (lineStart && c == '.') out += '.';
        out += c;
        lineStart = false;
    }
    if (!lineStart) out += "\r\n";
    out += ".\r\n";
    return out;
}

std::string base64(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned n = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[n >> 18 & 63];
        out += alphabet[n >> 12 & 63];
        out += alphabet[n >> 6 & 63];
        out += alphabet[n & 63];
    }
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += alphabet[n >> 18 & 63];
        out += alphabet[n >> 12 & 63];
        out += rest == 2 ? alphabet[n >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace detail

}  // namespace mail
