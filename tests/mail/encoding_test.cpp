// The encodings that keep a message 7-bit with short lines: quoted-printable
// for the body, RFC 2047 encoded-words for the subject, the Date and the
// Message-ID. Decoding goes through the same reader the other tests use.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "mail/encoding.h"
#include "support/received_mail.h"
#include "support/scoped_env.h"

namespace {

using namespace mail::encoding;

// Splits on '\n' only, so any '\r' stays inside its line. A trailing newline yields a final empty
// element, and an empty text yields one empty line: "a\nb" gives {"a","b"}, while "a\n" gives
// {"a",""}.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    for (size_t eol; (eol = text.find('\n', pos)) != std::string::npos; pos = eol + 1)
        out.push_back(text.substr(pos, eol - pos));
    out.push_back(text.substr(pos));
    return out;
}

// UTF-8 continuation bytes have the form 10xxxxxx, and the 0xC0 mask keeps just the top two bits.
// For example, 0xBC & 0xC0 = 0x80 is a continuation byte, while 0xC3 & 0xC0 = 0xC0 is a lead byte.
bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Checks what must hold for any text: lines at most 76 characters, only
// printable ASCII, no blank at a line's end, soft breaks only between whole
// characters, and the decoding gives the text back.
void expectSoundQuotedPrintable(const std::string& text, const std::string& label) {
    const std::string encoded = quotedPrintable(text);
    // The whole encoded text, soft breaks included, must decode back to the input byte for byte
    // before the single lines are looked at.
    EXPECT_EQ(testsupport::decodeQuotedPrintable(encoded), text) << label;
    for (const std::string& line : lines(encoded)) {
        EXPECT_LE(line.size(), kMaxBodyLine) << label << ": " << line;
        // Besides the visible range 0x21..0x7E only blank and tab may appear literally, so a CR or
        // any byte of 0x7F and above must have been escaped.
        for (char c : line) EXPECT_TRUE((c >= 0x21 && c <= 0x7E) || c == ' ' || c == '\t') << label << ": " << line;
        if (!line.empty()) {
            EXPECT_TRUE(line.back() != ' ' && line.back() != '\t') << label << ": " << line;
        }
        // A line decoded on its own never starts inside a character.
        const std::string decoded =
            testsupport::decodeQuotedPrintable(line.ends_with("=") ? line.substr(0, line.size() - 1) : line);
        // The soft-break "=" is cut off first so that the line can be decoded alone. A line that
        // decodes to nothing has no first byte to test, hence the guard.
        if (!decoded.empty()) {
            EXPECT_FALSE(isContinuationByte(decoded.front())) << label << ": " << line;
        }
    }
}

TEST(QuotedPrintable, Cases) {
    struct Case {
        const char* name;
        std::string text, encoded;
    };
    // The expected outputs keep at most 75 encoded characters on a line, since the soft-break "="
    // needs the 76th. So x75 stays whole, and x75 + "y" pushes one byte to a new line. Likewise
    // x73 + "=3D" would come to 76, so the escape moves whole.
    const std::string x75(75, 'x'), x74(74, 'x'), x73(73, 'x'), x70(70, 'x');
    // Only a blank that ends a line is escaped. In "  " the first blank stays literal because
    // "=20" follows it, and before a soft break the blank stays literal because the "=" follows
    // it. A line that is just "From" stays literal, while "From here" gets =46. A dot that starts
    // a line after a soft break is escaped like any leading dot.
    const Case cases[] = {
        {"empty", "", ""},
        {"plain ASCII stays", "Hallo <b>Welt</b>!", "Hallo <b>Welt</b>!"},
        {"equals sign", "a=b", "a=3Db"},
        {"blank inside a line stays", "a b", "a b"},
        {"trailing blank at the end", "a ", "a=20"},
        {"trailing tab at the end", "a\t", "a=09"},
        {"trailing blank before a line break", "a \nb", "a=20\nb"},
        {"only blanks", "  ", " =20"},
        {"umlaut as its UTF-8 bytes", "für", "f=C3=BCr"},
        {"four-byte character", "🎉", "=F0=9F=8E=89"},
        {"byte that is not UTF-8", "a\xff", "a=FF"},
        {"carriage return is not a line end", "a\rb", "a=0Db"},
        {"line feed is a hard break", "a\n\nb", "a\n\nb"},
        {"leading dot", ".a\n.b", "=2Ea\n=2Eb"},
        {"leading From", "From here\nFrom", "=46rom here\nFrom"},
        {"75 characters fit one line", x75, x75},
        {"76 characters take a soft break", x75 + "y", x75 + "=\ny"},
        {"an escape is never split", x73 + "=", x73 + "=\n=3D"},
        {"a character is never split", x74 + "ä", x74 + "=\n=C3=A4"},
        {"a four-byte character is never split", x70 + "🎉", x70 + "=\n=F0=9F=8E=89"},
        {"a blank before a soft break stays literal", x74 + " y", x74 + " =\ny"},
        {"a dot after a soft break is encoded", x75 + ".", x75 + "=\n=2E"},
    };
    for (const Case& c : cases) {
        // Each case is checked twice: against its exact expected output, and against the general
        // rules, which also cover the soft breaks.
        EXPECT_EQ(quotedPrintable(c.text), c.encoded) << c.name;
        expectSoundQuotedPrintable(c.text, c.name);
    }
}

TEST(QuotedPrintable, LongMixedTextsStayShortAndComeBack) {
    // The pieces mix one-byte characters, escapes, and two-, three- and four-byte UTF-8 sequences
    // with a blank, a tab and a dot. This way soft breaks fall next to every kind.
    const std::vector<std::string> pieces = {"x", " ", "=", "ä", "„", "🎉", "<a href=\"http://p/login\">", "\t", "."};
    // Every rotation of the pieces, repeated, puts each piece at every line
    // position sooner or later.
    for (size_t shift = 0; shift < pieces.size(); ++shift) {
        std::string text;
        // Seven and nine share no factor, so stepping the index by 7 modulo 9 visits all nine
        // pieces in every run of nine. With shift 0 the order is 0,7,5,3,1,8,6,4,2. The shift
        // changes which piece starts the run.
        for (size_t i = 0; i < 400; ++i) text += pieces[(i * 7 + shift) % pieces.size()];
        expectSoundQuotedPrintable(text, "rotation " + std::to_string(shift));
    }
}

TEST(SubjectHeader, Cases) {
    struct Case {
        const char* name;
        std::string subject, header;  // header empty: only the properties are checked
    };
    // "Subject: " has nine characters, so 69 ASCII characters make a 78-character line that still
    // passes the length check, while 70 switch to encoded-words. ASCII that has the shape of an
    // encoded-word is itself encoded, so a reader cannot mistake it for one.
    const Case cases[] = {
        {"ASCII that fits stays plain", "[Morvarunde] Zugangscode", "Subject: [Morvarunde] Zugangscode"},
        {"umlauts are encoded", "[M] Grüße", "Subject: =?UTF-8?B?W01dIEdyw7zDn2U=?="},
        {"text that looks encoded is encoded", "=?UTF-8?B?QQ==?=", "Subject: =?UTF-8?B?PT9VVEYtOD9CP1FRPT0/PQ==?="},
        {"control character is encoded", "a\tb", "Subject: =?UTF-8?B?YQli?="},
        {"69 ASCII characters still fit", std::string(69, 'a'), "Subject: " + std::string(69, 'a')},
        {"70 ASCII characters are encoded and folded", std::string(70, 'a'), ""},
        {"long German subject folds",
         "[Jahrgang 1990 „Die Üblichen“] Folgende Veranstaltung wurde geändert: "
         "„Sommerfest am Baggersee“ mit Übernachtung",
         ""},
        {"emoji everywhere", std::string("🎉") + "🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉", ""},
    };
    for (const Case& c : cases) {
        const std::string header = subjectHeader(c.subject);
        if (!c.header.empty()) {
            EXPECT_EQ(header, c.header) << c.name;
        }
        // Asserting stops the case here, so substr(9) below never runs on a header without the
        // nine-character prefix.
        ASSERT_TRUE(header.starts_with("Subject: ")) << c.name;
        std::string unfolded;
        for (const std::string& line : lines(header)) {
            EXPECT_LE(line.size(), kMaxHeaderLine) << c.name << ": " << line;
            // Unlike body lines, header lines get no tab: the allowed range starts at the blank.
            for (char ch : line) EXPECT_TRUE(ch >= 0x20 && ch <= 0x7E) << c.name << ": " << line;
            // Joining the lines without their '\n' undoes the folding. Decoding the joined text
            // must then give back the subject exactly.
            unfolded += line;
        }
        EXPECT_EQ(testsupport::decodeEncodedWords(unfolded.substr(9)), c.subject) << c.name << "\n" << header;
        // Each encoded-word holds whole characters (RFC 2047 6.3).
        const std::regex word("=\\?UTF-8\\?B\\?([A-Za-z0-9+/=]*)\\?=");
        for (std::sregex_iterator it(header.begin(), header.end(), word), end; it != end; ++it) {
            const std::string bytes = testsupport::decodeEncodedWords(it->str());
            // 75 characters is the longest encoded-word RFC 2047 permits, counted from "=?"
            // through "?=".
            EXPECT_LE(it->str().size(), 75u) << c.name;
            // An empty word has no first byte, and its test would read past the end.
            ASSERT_FALSE(bytes.empty()) << c.name;
            EXPECT_FALSE(isContinuationByte(bytes.front())) << c.name << ": " << it->str();
        }
    }
}

using testsupport::ScopedTimeZone;

TEST(DateHeader, LocalTimeWithItsOffset) {
    struct Case {
        const char* tz;
        std::time_t when;
        const char* date;
    };
    const Case cases[] = {
        {"UTC0", 0, "Thu, 01 Jan 1970 00:00:00 +0000"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1798016400, "Wed, 23 Dec 2026 10:00:00 +0100"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1782900000, "Wed, 01 Jul 2026 12:00:00 +0200"},
        {"NST3:30", 1782900000, "Wed, 01 Jul 2026 06:30:00 -0330"},
        {"UTC0", 4102444799, "Thu, 31 Dec 2099 23:59:59 +0000"},
    };
    for (const Case& c : cases) {
        ScopedTimeZone zone(c.tz);
        // Each case sets a POSIX TZ for its scope. The same CET rule gives +0100 or +0200
        // depending on daylight saving. POSIX counts "NST3:30" as west of UTC, which the header
        // writes as -0330, a half-hour offset.
        EXPECT_EQ(dateHeaderValue(c.when), c.date) << c.tz << " " << c.when;
    }
}

TEST(MessageId, RandomPartAtTheSendersDomain) {
    struct Case {
        std::string sender, domain;
    };
    // The domain is what follows the last '@', as the quoted "a@b" local part shows. A missing,
    // empty, dot-led or blank-holding domain falls back to localhost.
    const Case cases[] = {
        {"velund@example.org", "example.org"}, {"\"a@b\"@mail.example.org", "mail.example.org"},
        {"ohne-at-zeichen", "localhost"},      {"a@", "localhost"},
        {"a@bad domain>", "localhost"},        {"a@.example.org", "localhost"},
    };
    // One set for all cases, so all 300 ids must differ, across senders too.
    std::set<std::string> seen;
    for (const Case& c : cases) {
        for (int i = 0; i < 50; ++i) {
            auto id = newMessageId(c.sender);
            ASSERT_TRUE(id) << c.sender;
            EXPECT_TRUE(std::regex_match(
                *id, std::regex("<[0-9a-f]{32}@" + std::regex_replace(c.domain, std::regex("\\."), "\\.") + ">")))
                << c.sender << ": " << *id;
            EXPECT_TRUE(seen.insert(*id).second) << "repeated: " << *id;
        }
    }
}

}  // namespace
