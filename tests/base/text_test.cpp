// The shared text helpers: case-blind comparison and the two port checks
// (escaping is covered with the mail message that applies it).

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/text.h"

namespace {

TEST(Text, EqualsIgnoreCaseFoldsOnlyAsciiLetters) {
    struct Case {
        std::string a, b;
        bool equal;
    };
    const Case cases[] = {
        {"", "", true},
        {"Content-Length", "content-length", true},
        {"CHUNKED", "chunked", true},
        {"chunked", "chunke", false},
        {"same-site", "same_site", false},
        {"[", "{", false},                // 0x5b and 0x7b differ by the case bit, but are no letters
        {"\xc3\x84", "\xc3\xa4", false},  // Ä and ä: bytes beyond ASCII are compared as they are
    };
    for (const Case& c : cases) EXPECT_EQ(velund::equalsIgnoreCase(c.a, c.b), c.equal) << c.a << " ~ " << c.b;
}

TEST(Text, PortDigitsAndPortNumbers) {
    struct Case {
        std::string text;
        bool digits;
        std::optional<unsigned short> port;
    };
    const Case cases[] = {
        {"", false, std::nullopt},     {"0", true, 0},
        {"8080", true, 8080},          {"65535", true, 65535},
        {"65536", true, std::nullopt},  // the shape of a port, not a port
        {"99999", true, std::nullopt}, {"123456", false, std::nullopt},
        {"80a", false, std::nullopt},  {"+80", false, std::nullopt},
        {" 80", false, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(velund::hasPortDigits(c.text), c.digits) << c.text;
        EXPECT_EQ(velund::parsePort(c.text), c.port) << c.text;
    }
}

}  // namespace
