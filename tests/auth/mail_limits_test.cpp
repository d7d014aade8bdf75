// The limits on the mails of the login: a gap and an hourly count per
// member, new members per client address, and the whole server's hour.

#include "auth/mail_limits.h"
#include "auth_fixture.h"

namespace authtest {
namespace {

// The login itself, with the default limits.
class LoginLimitTest : public AuthTest {
protected:
    // The limiter is process-wide and outlives each test, so it is cleared here and again in
    // TearDown. Clearing it in both places keeps times recorded by one test from refusing requests
    // in the next.
    void SetUp() override {
        AuthTest::SetUp();
        app.settings.loginMailLimits = context::LoginMailLimits{};
        auth::loginMailLimiter().clear();
    }
    void TearDown() override {
        auth::loginMailLimiter().clear();
        AuthTest::TearDown();
    }
    // The X-Forwarded-For value becomes the client address that the per-address count is kept
    // under.
    http::Response loginFrom(const std::string& client, const std::string& name, const std::string& email) {
        return login(name, email, {{"X-Forwarded-For", client}});
    }
};

// This is the exact body of every 429 answer, including its trailing newline.
const std::string kTooMany =
    "{\"errors\":{\"anfrage\":\"❌ Zu viele Anfragen – bitte in einigen Minuten erneut versuchen. Ein bereits "
    "zugeschickter Code gilt weiter.\"}}\n";

TEST_F(LoginLimitTest, ASecondCodeWithinTheMinuteIsRefusedAndTheFirstStaysValid) {
    const std::string anna = address("anna");
    std::string code = requestCode("Anna", anna);
    ASSERT_FALSE(code.empty());
    markLog();
    // Both spellings are expected to hit the gap of the member who just got a code.
    for (const auto& email : {anna, std::string("ANNA-") + std::to_string(::getpid()) + "@example.org"}) {
        auto w = login("Anna", email);
        EXPECT_EQ(w.status(), 429u) << email;
        EXPECT_EQ(w.body(), kTooMany) << email;
        EXPECT_EQ(w.header("Content-Type"), "application/json") << email;
    }
    EXPECT_EQ(newMails().size(), 0u);
    // The refused requests stored no new code over the first one, which is why that code still
    // signs in below.
    EXPECT_EQ(column("SELECT otp_code FROM users"), std::vector<std::string>{code}) << "nothing new stored";
    std::string entries = log();
    EXPECT_TRUE(std::regex_search(entries, std::regex("level=INFO source=[^ ]+ msg=\"Login-Mail begrenzt\" "
                                                      "Grenze=\"Abstand je Mitglied\"")))
        << entries;
    // Neither the refusal entry nor anything else written to the log may contain the code.
    EXPECT_EQ(entries.find(code), std::string::npos) << "code in the log";
    EXPECT_EQ(verify("Anna", anna, code).status(), 303u) << "the code mailed first still signs in";
}

// The warning mail to the owner of a name counts against the owner's gap. The stranger's request
// is therefore refused, and no second member is created.
TEST_F(LoginLimitTest, TheWarningToTheOwnerOfANameIsLimitedToo) {
    const std::string anna = address("anna");
    requestCode("Anna", anna);
    // Somebody else tries the name: Anna would be warned, but she just got
    // her code.
    auto w = login("Anna", address("fremd"));
    EXPECT_EQ(w.status(), 429u) << w.body();
    EXPECT_EQ(newMails().size(), 0u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 1);
}

// dummy() stands for no own address. The first 30 creations from one address pass.
TEST_F(LoginLimitTest, ThirtyNewMembersPerClientAddressAndHour) {
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(loginFrom("203.0.113.5", "Neu " + std::to_string(i), dummy()).status(), 200u) << "member " << i;
    // The 31st creation is refused whether or not it has an own address, and a refused request
    // creates no member.
    auto w = loginFrom("203.0.113.5", "Neu 30", address("neu30"));
    EXPECT_EQ(w.status(), 429u);
    EXPECT_EQ(loginFrom("203.0.113.5", "Neu 31", dummy()).status(), 429u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 30) << "no member created after the limit";
    EXPECT_EQ(newMails().size(), 0u);
    // A different client address starts its own count.
    EXPECT_EQ(loginFrom("203.0.113.6", "Neu 32", dummy()).status(), 200u) << "another address";
    // Signing in again as an existing member is not a new member.
    EXPECT_EQ(loginFrom("203.0.113.5", "Neu 0", dummy()).status(), 200u);
}

// Forty existing members from one address all get a code, because only creations are counted per
// address.
TEST_F(LoginLimitTest, FortyMembersSigningInFromOneAddressAllGetTheirCode) {
    for (int i = 0; i < 40; ++i) addUser("Mitglied " + std::to_string(i), address("m" + std::to_string(i)));
    for (int i = 0; i < 40; ++i) {
        auto w = loginFrom("198.51.100.7", "Mitglied " + std::to_string(i), address("m" + std::to_string(i)));
        EXPECT_EQ(w.status(), 200u) << "member " << i << ": " << w.body();
    }
    EXPECT_EQ(newMails().size(), 40u);
}

// A member without an own address is sent no mail, so repeated requests at once never reach the
// gap or the hourly count.
TEST_F(LoginLimitTest, MembersWithoutAnOwnAddressAreNotLimitedByTheMailCounts) {
    ASSERT_EQ(login("Ohne Adresse", dummy()).status(), 200u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(login("Ohne Adresse", dummy()).status(), 200u) << "try " << i;
}

TEST_F(LoginLimitTest, TheServersHourEndsInAnErrorEntryOnce) {
    // With only two mails per hour, the next three requests all meet the server limit.
    app.settings.loginMailLimits.perHour = 2;
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(
            loginFrom("192.0.2." + std::to_string(i), "Server " + std::to_string(i), address("s" + std::to_string(i)))
                .status(),
            200u);
    markLog();
    for (int i = 2; i < 5; ++i)
        EXPECT_EQ(
            loginFrom("192.0.2." + std::to_string(i), "Server " + std::to_string(i), address("s" + std::to_string(i)))
                .status(),
            429u);
    EXPECT_EQ(newMails().size(), 2u);
    std::string entries = log();
    size_t first = entries.find("level=ERROR");
    ASSERT_NE(first, std::string::npos) << entries;
    // The first ERROR entry is cut out up to its newline, so that the check looks at that one line
    // only.
    const std::string line = entries.substr(first, entries.find('\n', first) - first);
    EXPECT_NE(line.find("Obergrenze der Login-Mails je Stunde erreicht"), std::string::npos) << line;
    // Three refusals produce a single ERROR entry, as reportServerLimit is set only once per hour.
    EXPECT_EQ(entries.find("level=ERROR", first + 1), std::string::npos) << "only once: " << entries;
}

}  // namespace
}  // namespace authtest
