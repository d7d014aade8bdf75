// The pieces of a mail that need no server: the DATA encoding, base64 for
// AUTH PLAIN, and the HTML escaping that callers apply to inserted values.

#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "mail/mail.h"
#include "mail/smtp_detail.h"

namespace {

// Every LF, CR LF and lone CR becomes CR LF, a final line end is added if missing, and ".\r\n"
// closes the data. A dot that starts a line is doubled. In "a\n.\nb" the middle line becomes "..",
// so the server cannot take it for the end of the data.
TEST(EncodeData, LineEndsAndDotStuffing) {
    struct Case {
        const char* name;
        std::string message, wire;
    };
    const Case cases[] = {
        {"empty message", "", ".\r\n"},
        {"one line without end", "a", "a\r\n.\r\n"},
        {"line feeds become CR LF", "a\nb\n", "a\r\nb\r\n.\r\n"},
        {"CR LF stays one line end", "a\r\nb", "a\r\nb\r\n.\r\n"},
        {"a lone CR is a line end too", "a\rb", "a\r\nb\r\n.\r\n"},
        {"leading dot doubled", ".a", "..a\r\n.\r\n"},
        {"a line that is only a dot cannot end the data", "a\n.\nb", "a\r\n..\r\nb\r\n.\r\n"},
        {"dot after CR LF doubled", "a\r\n..b", "a\r\n...b\r\n.\r\n"},
        {"dots inside a line untouched", "a.b\n c.", "a.b\r\n c.\r\n.\r\n"},
        {"empty lines kept", "a\n\nb", "a\r\n\r\nb\r\n.\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(mail::detail::encodeData(c.message), c.wire) << c.name;
}

TEST(Base64, Rfc4648Vectors) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {{"", ""},
                          {"f", "Zg=="},
                          {"fo", "Zm8="},
                          {"foo", "Zm9v"},
                          {"foob", "Zm9vYg=="},
                          {"fooba", "Zm9vYmE="},
                          {"foobar", "Zm9vYmFy"},
                          {std::string("\0a@b\0pw", 7), "AGFAYgBwdw=="},
                          {"\xff\xfe\xfd", "//79"}};
    for (const Case& c : cases) EXPECT_EQ(mail::detail::base64(c.in), c.out) << "input: " << c.in;
}

TEST(HtmlEscape, MarkupCharacters) {
    struct Case {
        std::string in, out;
    };
    // Quotes become numeric references, and non-ASCII passes unchanged. Because '&' is escaped
    // too, an already escaped "&amp;" is escaped again, so escaping twice changes the text.
    const Case cases[] = {
        {"", ""},
        {"Grüße, Anna", "Grüße, Anna"},
        {"<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
        {"a & b \"c\"", "a &amp; b &#34;c&#34;"},
        {"&amp;", "&amp;amp;"},
    };
    for (const Case& c : cases) EXPECT_EQ(velund::htmlEscape(c.in), c.out) << "input: " << c.in;
}

}  // namespace
