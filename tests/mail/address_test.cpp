// isEmailValid: exactly one address in RFC 5322 syntax, UTF-8 as RFC 6532
// allows. Each case says why it is accepted or refused.

#include <gtest/gtest.h>

#include <string>

#include "mail/mail.h"

namespace {

// why names the rule behind each case and is printed when the case fails.
struct Case {
    const char* why;
    std::string text;
    bool valid;
};

TEST(IsEmailValid, AddressSyntax) {
    // Blanks, comments (also nested and inside the address), quoted strings, domain literals and a
    // one-address group are allowed around or inside the one address. A CR LF is accepted only
    // when a blank follows it, as a folded line. Invalid UTF-8, control characters and C1 controls
    // are refused. A hundred thousand opening parentheses must end in a plain refusal.
    const Case cases[] = {
        // accepted
        {"plain address", "anna@example.org", true},
        {"domain without a dot", "anna@localhost", true},
        {"blanks around", "  anna@example.org ", true},
        {"tab before", "\tanna@example.org", true},
        {"display name and angle address", "Anna Schmidt <anna@example.org>", true},
        {"angle address alone", "<anna@example.org>", true},
        {"blanks inside the angle brackets", "< anna@example.org >", true},
        {"quoted display name with a comma", "\"Schmidt, Anna\" <anna@example.org>", true},
        {"dots in a display name", "John Q. Public <john@example.org>", true},
        {"comment after", "anna@example.org (Anna)", true},
        {"comment before", "(vorne) anna@example.org", true},
        {"comment before the at sign", "anna(mitte)@example.org", true},
        {"nested comment with quoted pair", "anna@(a (b \\) c)) example.org", true},
        {"comment after a name address", "Anna <anna@example.org> (privat)", true},
        {"quoted local part with blank", "\"anna maria\"@example.org", true},
        {"quoted display name holding an at sign", "\"anna@home\" <anna@example.org>", true},
        {"quoted pair in quoted local part", "\"a\\\"b\"@example.org", true},
        {"domain literal", "anna@[192.168.0.1]", true},
        {"IPv6 domain literal", "anna@[IPv6:2001:db8::1]", true},
        {"UTF-8 local part and domain", "jörg@müller.de", true},
        {"UTF-8 display name", "Jörg Müller <jörg@müller.de>", true},
        {"UTF-8 beyond the BMP", "🎉@example.org", true},
        {"group with one address", "Freunde: anna@example.org;", true},
        {"group with one name address", "Freunde: Anna <anna@example.org>;", true},
        {"several dots", "a.b.c@d.e.f", true},
        {"every special atom character", "!#$%&'*+-/=?^_`{|}~@example.org", true},
        {"folded blank", "anna@example.org\r\n (gefaltet)", true},
        // refused
        {"empty", "", false},
        {"only blanks", "   ", false},
        {"word without at sign", "anna", false},
        {"no domain", "anna@", false},
        {"no local part", "@example.org", false},
        {"two addresses", "anna@example.org, bob@example.org", false},
        {"name address and another", "Anna <anna@example.org>, bob@example.org", false},
        {"trailing word", "anna@example.org bob", false},
        {"two at signs", "anna@@example.org", false},
        {"stray closing angle bracket", "anna@example.org>", false},
        {"unclosed angle bracket", "Anna <anna@example.org", false},
        {"unclosed quote", "\"anna@example.org", false},
        {"unclosed comment", "anna@example.org (offen", false},
        {"stray closing parenthesis", "anna@example.org)", false},
        {"leading dot", ".anna@example.org", false},
        {"trailing dot in local part", "anna.@example.org", false},
        {"double dot in local part", "an..na@example.org", false},
        {"double dot in domain", "anna@example..org", false},
        {"leading dot in domain", "anna@.example.org", false},
        {"trailing dot in domain", "anna@example.org.", false},
        {"blank inside local part", "an na@example.org", false},
        {"blank inside domain", "anna@exam ple.org", false},
        {"address before an angle address", "anna@example.org <anna@example.org>", false},
        {"display name without angle brackets", "Anna anna@example.org", false},
        {"empty quoted local part", "\"\"@example.org", false},
        {"empty domain literal", "anna@[]", false},
        {"unclosed domain literal", "anna@[1.2.3.4", false},
        {"control character", std::string("anna@exa\x01mple.org"), false},
        {"NUL byte", std::string("anna@example.org\0", 17), false},
        {"DEL",
         "anna@ex\x7f"
         "ample.org",
         false},
        {"bare line feed", "anna\n@example.org", false},
        {"CR LF not followed by a blank", "anna@example.org\r\n", false},
        {"truncated UTF-8", "j\xc3@example.org", false},
        {"overlong UTF-8", "\xc0\xaf@example.org", false},
        {"UTF-16 surrogate in UTF-8", "\xed\xa0\x80@example.org", false},
        {"C1 control character", "a\xc2\x85@example.org", false},
        {"empty group", "Freunde:;", false},
        {"group with two addresses", "Freunde: a@example.org, b@example.org;", false},
        {"group without semicolon", "Freunde: anna@example.org", false},
        {"semicolon after an address", "anna@example.org;", false},
        {"deeply nested comment", std::string(100000, '(') + "anna@example.org", false},
    };
    // Every case runs even after one fails, and each failure prints its reason and the quoted
    // input.
    for (const Case& c : cases) EXPECT_EQ(mail::isEmailValid(c.text), c.valid) << c.why << ": \"" << c.text << "\"";
}

}  // namespace
