// The address check of the login form: exactly one address in the syntax of
// RFC 5322 section 3.4, with UTF-8 wherever RFC 6532 allows it. The parser
// is a plain recursive descent over the grammar; a failed alternative puts
// the position back where it started.

#include <cstdint>
#include <string_view>

#include "mail/mail.h"

namespace mail {

namespace {

class AddressParser {
public:
    explicit AddressParser(std::string_view text) : s_(text) {}

    // address = mailbox / group, and nothing after it.
    bool address() {
        if (mailbox() && atEnd()) return true;
        p_ = 0;
        return group() && atEnd();
    }

private:
    static constexpr int kMaxCommentDepth = 32;

    // Gives up an alternative: the position goes back to its start.
    bool backTo(size_t start) {
        p_ = start;
        return false;
    }

    bool atEnd() const { return p_ == s_.size(); }
    bool peek(char c) const { return p_ < s_.size() && s_[p_] == c; }
    bool take(char c) {
        if (!peek(c)) return false;
        ++p_;
        return true;
    }

    // Length of one well-formed non-ASCII UTF-8 character at p_, or 0.
    // Overlong forms, surrogates, code points above U+10FFFF and the C1
    // control characters are refused.
    size_t utf8NonAscii() const {
        if (p_ >= s_.size()) return 0;
        const auto byte = [&](size_t i) { return static_cast<unsigned char>(s_[p_ + i]); };
        const unsigned char b0 = byte(0);
        size_t len;
        uint32_t cp;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            len = 2;
            cp = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            len = 3;
            cp = b0 & 0x0F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            len = 4;
            cp = b0 & 0x07;
        } else {
            return 0;
        }
        if (p_ + len > s_.size()) return 0;
        for (size_t i = 1; i < len; ++i) {
            if ((byte(i) & 0xC0) != 0x80) return 0;
            cp = cp << 6 | (byte(i) & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF) return 0;
        if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
        if (cp >= 0x80 && cp <= 0x9F) return 0;
        return len;
    }

    // Consumes one character of a class: an ASCII character for which
    // `ascii` holds, or any UTF-8 character beyond ASCII.
    template <class Pred>
    bool character(Pred ascii) {
        if (p_ >= s_.size()) return false;
        const auto c = static_cast<unsigned char>(s_[p_]);
        if (c < 0x80) {
            if (!ascii(c)) return false;
            ++p_;
            return true;
        }
        const size_t len = utf8NonAscii();
        p_ += len;
        return len > 0;
    }

    static bool isWsp(unsigned char c) { return c == ' ' || c == '\t'; }
    static bool isAtext(unsigned char c) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
        return std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) != std::string_view::npos;
    }
    static bool isQtext(unsigned char c) { return c == 33 || (c >= 35 && c <= 91) || (c >= 93 && c <= 126); }
    static bool isDtext(unsigned char c) { return (c >= 33 && c <= 90) || (c >= 94 && c <= 126); }
    static bool isCtext(unsigned char c) {
        return (c >= 33 && c <= 39) || (c >= 42 && c <= 91) || (c >= 93 && c <= 126);
    }
    static bool isVcharOrWsp(unsigned char c) { return (c >= 33 && c <= 126) || isWsp(c); }

    // FWS: blanks and tabs, where a CR LF is allowed only when a blank or
    // tab follows (a folded header line).
    bool fws() {
        bool any = false;
        for (;;) {
            if (p_ < s_.size() && isWsp(static_cast<unsigned char>(s_[p_]))) {
                ++p_;
                any = true;
            } else if (s_.substr(p_, 2) == "\r\n" && p_ + 2 < s_.size() &&
                       isWsp(static_cast<unsigned char>(s_[p_ + 2]))) {
                p_ += 2;
            } else {
                return any;
            }
        }
    }

    bool quotedPair() {
        const size_t start = p_;
        if (take('\\') && character(isVcharOrWsp)) return true;
        p_ = start;
        return false;
    }

    // comment = "(" *([FWS] ccontent) [FWS] ")", comments nest.
    bool comment(int depth = 0) {
        const size_t start = p_;
        if (depth >= kMaxCommentDepth || !take('(')) return false;
        for (;;) {
            fws();
            if (take(')')) return true;
            if (peek('(') ? comment(depth + 1) : quotedPair() || character(isCtext)) continue;
            p_ = start;
            return false;
        }
    }

    // An unclosed comment is left unconsumed; its "(" then fits nowhere and
    // the whole text is refused.
    void cfws() {
        for (;;) {
            fws();
            if (!peek('(') || !comment()) return;
        }
    }

    size_t runOf(bool (*ascii)(unsigned char)) {
        const size_t start = p_;
        while (character(ascii)) {
        }
        return p_ - start;
    }

    bool dotAtom() {
        const size_t start = p_;
        cfws();
        if (runOf(isAtext) == 0) return backTo(start);
        while (peek('.')) {
            ++p_;
            if (runOf(isAtext) == 0) return backTo(start);  // "a..b" or a trailing dot
        }
        cfws();
        return true;
    }

    bool atom() {
        const size_t start = p_;
        cfws();
        if (runOf(isAtext) == 0) return backTo(start);
        cfws();
        return true;
    }

    // quoted-string; `content` counts the characters between the quotes.
    bool quotedString(size_t* content = nullptr) {
        const size_t start = p_;
        cfws();
        if (!take('"')) return backTo(start);
        size_t count = 0;
        for (;;) {
            const size_t before = p_;
            fws();
            count += p_ - before;
            if (take('"')) break;
            if (!quotedPair() && !character(isQtext)) return backTo(start);
            ++count;
        }
        cfws();
        if (content) *content = count;
        return true;
    }

    bool domainLiteral() {
        const size_t start = p_;
        cfws();
        if (!take('[')) return backTo(start);
        size_t count = 0;
        for (;;) {
            fws();
            if (take(']')) break;
            if (!character(isDtext)) return backTo(start);
            ++count;
        }
        if (count == 0) return backTo(start);
        cfws();
        return true;
    }

    bool localPart() {
        if (dotAtom()) return true;
        size_t content = 0;
        const size_t start = p_;
        if (quotedString(&content) && content > 0) return true;
        p_ = start;
        return false;
    }

    bool domain() { return dotAtom() || domainLiteral(); }

    bool bareAddress() {
        const size_t start = p_;
        if (localPart() && take('@') && domain()) return true;
        p_ = start;
        return false;
    }

    bool angleAddr() {
        const size_t start = p_;
        cfws();
        if (take('<') && bareAddress() && take('>')) {
            cfws();
            return true;
        }
        p_ = start;
        return false;
    }

    bool word() { return atom() || quotedString(); }

    // phrase = word *(word / "." / CFWS): the dots of "John Q. Public" are
    // obsolete syntax that mail programs still send.
    bool phrase() {
        if (!word()) return false;
        for (;;) {
            if (word()) continue;
            const size_t before = p_;
            cfws();
            if (take('.')) continue;
            p_ = before;
            return true;
        }
    }

    bool nameAddr() {
        const size_t start = p_;
        phrase();  // the display name is optional
        if (angleAddr()) return true;
        p_ = start;
        return false;
    }

    bool mailbox() { return bareAddress() || nameAddr(); }

    // group = display-name ":" mailbox ";" [CFWS], holding exactly one
    // mailbox: an empty group or a list is not one address.
    bool group() {
        const size_t start = p_;
        if (phrase() && take(':') && mailbox()) {
            cfws();
            if (take(';')) {
                cfws();
                return true;
            }
        }
        p_ = start;
        return false;
    }

    std::string_view s_;
    size_t p_ = 0;
};

}  // namespace

bool isEmailValid(std::string_view email) { return AddressParser(email).address(); }

}  // namespace mail
