// The limits on the mails of the login: a gap and an hourly count per
// member, new members per client address, and the whole server's hour.

#include "auth/mail_limits.h"
#include "auth_fixture.h"

namespace authtest {
namespace {

using auth::LoginMailLimiter;
using Verdict = LoginMailLimiter::Verdict;
using namespace std::chrono_literals;

const context::LoginMailLimits kDefaults{};

LoginMailLimiter::Plan mailTo(const std::string& member, const std::string& from = "10.0.0.1") {
    LoginMailLimiter::Plan p;
    p.memberKeys = {member};
    p.mails = 1;
    p.clientAddress = from;
    return p;
}

// A member created now, each with an address of its own.
LoginMailLimiter::Plan newMember(const std::string& from, bool withMail = true) {
    static int n = 0;
    LoginMailLimiter::Plan p;
    if (withMail) p = mailTo("@neu-" + std::to_string(++n), from);
    p.clientAddress = from;
    p.createsMember = true;
    return p;
}

TEST(LoginMailLimiter, DefaultsAreTheDocumentedOnes) {
    EXPECT_EQ(kDefaults.gapSeconds, 60);
    EXPECT_EQ(kDefaults.perMemberHour, 6);
    EXPECT_EQ(kDefaults.newMembersPerAddressHour, 30);
    EXPECT_EQ(kDefaults.perHour, 300);
}

// One member asks again and again: each row is a request at the given
// second after the first one, with the verdict expected.
TEST(LoginMailLimiter, OneMemberGetsAMailAMinuteAndSixAnHour) {
    LoginMailLimiter limiter;
    const auto t0 = LoginMailLimiter::Clock::time_point{} + 1000h;
    struct Step {
        int second;
        Verdict expected;
    };
    const Step steps[] = {
        {0, Verdict::Allowed},       {1, Verdict::MemberGap},    {59, Verdict::MemberGap},
        {60, Verdict::Allowed},      {120, Verdict::Allowed},    {180, Verdict::Allowed},
        {240, Verdict::Allowed},     {300, Verdict::Allowed},    {360, Verdict::MemberHour},
        {3599, Verdict::MemberHour}, {3600, Verdict::Allowed},   {3610, Verdict::MemberGap},
    };
    for (const auto& s : steps)
        EXPECT_EQ(limiter.tryAcquire(mailTo("#7"), kDefaults, t0 + std::chrono::seconds(s.second)).verdict,
                  s.expected)
            << "second " << s.second;
    EXPECT_EQ(limiter.tryAcquire(mailTo("#8"), kDefaults, t0 + 1s).verdict, Verdict::Allowed)
        << "another member is not affected";
}

TEST(LoginMailLimiter, AnyKeyOfTheMemberCounts) {
    LoginMailLimiter limiter;
    const auto t0 = LoginMailLimiter::Clock::time_point{} + 1000h;
    auto first = mailTo("#7");
    first.memberKeys.push_back("@anna@example.org");
    ASSERT_EQ(limiter.tryAcquire(first, kDefaults, t0).verdict, Verdict::Allowed);
    EXPECT_EQ(limiter.tryAcquire(mailTo("@anna@example.org"), kDefaults, t0 + 5s).verdict, Verdict::MemberGap);
}

TEST(LoginMailLimiter, NewMembersAreCountedPerClientAddress) {
    LoginMailLimiter limiter;
    const auto t0 = LoginMailLimiter::Clock::time_point{} + 1000h;
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(limiter.tryAcquire(newMember("10.0.0.1", i % 2 == 0), kDefaults, t0 + std::chrono::seconds(i)).verdict,
                  Verdict::Allowed)
            << "member " << i;
    EXPECT_EQ(limiter.tryAcquire(newMember("10.0.0.1"), kDefaults, t0 + 40s).verdict, Verdict::AddressHour);
    EXPECT_EQ(limiter.tryAcquire(newMember("10.0.0.1", false), kDefaults, t0 + 40s).verdict, Verdict::AddressHour)
        << "members without an own address count too";
    EXPECT_EQ(limiter.tryAcquire(newMember("10.0.0.2"), kDefaults, t0 + 40s).verdict, Verdict::Allowed);
    // Existing members are not counted per address.
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(limiter.tryAcquire(mailTo("#" + std::to_string(100 + i), "10.0.0.1"), kDefaults, t0 + 41s).verdict,
                  Verdict::Allowed)
            << "existing member " << i;
    EXPECT_EQ(limiter.tryAcquire(newMember("10.0.0.1"), kDefaults, t0 + 3600s).verdict, Verdict::Allowed)
        << "an hour later";
}

TEST(LoginMailLimiter, TheServersHourIsReportedOncePerHour) {
    LoginMailLimiter limiter;
    const auto t0 = LoginMailLimiter::Clock::time_point{} + 1000h;
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(limiter.tryAcquire(mailTo("#" + std::to_string(i), "10.0." + std::to_string(i) + ".1"), kDefaults, t0)
                      .verdict,
                  Verdict::Allowed)
            << "mail " << i;
    auto refused = limiter.tryAcquire(mailTo("#1000"), kDefaults, t0 + 1s);
    EXPECT_EQ(refused.verdict, Verdict::ServerHour);
    EXPECT_TRUE(refused.reportServerLimit);
    EXPECT_FALSE(limiter.tryAcquire(mailTo("#1001"), kDefaults, t0 + 1800s).reportServerLimit) << "once per hour";
    auto later = limiter.tryAcquire(mailTo("#1002"), kDefaults, t0 + 3599s);
    EXPECT_EQ(later.verdict, Verdict::ServerHour);
    EXPECT_EQ(limiter.tryAcquire(mailTo("#1003"), kDefaults, t0 + 3600s).verdict, Verdict::Allowed);
    // A refused request counted nothing: member 1000 may have its mail now.
    EXPECT_EQ(limiter.tryAcquire(mailTo("#1000"), kDefaults, t0 + 3601s).verdict, Verdict::Allowed);
}

TEST(LoginMailLimiter, ZeroSwitchesALimitOffAndKeepsNoTimes) {
    const auto t0 = LoginMailLimiter::Clock::time_point{} + 1000h;
    struct Case {
        const char* name;
        context::LoginMailLimits limits;
        LoginMailLimiter::Plan plan;
        int requests;
    };
    const Case cases[] = {
        {"gap", {0, 1000, 30, 300}, mailTo("#1"), 50},
        {"per member", {0, 0, 30, 0}, mailTo("#1"), 500},
        {"per address", {60, 6, 0, 0}, newMember("10.0.0.9", false), 500},
        {"server", {0, 0, 30, 0}, mailTo("#1"), 500},
    };
    for (const auto& c : cases) {
        LoginMailLimiter limiter;
        for (int i = 0; i < c.requests; ++i)
            ASSERT_EQ(limiter.tryAcquire(c.plan, c.limits, t0).verdict, Verdict::Allowed) << c.name << " " << i;
    }
}

TEST(LoginMailLimiter, MemoryIsBounded) {
    LoginMailLimiter limiter(100);
    const auto t0 = LoginMailLimiter::Clock::time_point{} + 1000h;
    const context::LoginMailLimits noServerLimit{60, 6, 30, 0};
    for (int i = 0; i < 1000; ++i) {
        limiter.tryAcquire(mailTo("#" + std::to_string(i)), noServerLimit, t0);
        limiter.tryAcquire(newMember("10.1." + std::to_string(i), false), noServerLimit, t0);
    }
    EXPECT_EQ(limiter.memberEntries(), 100u);
    EXPECT_EQ(limiter.addressEntries(), 100u);
}

// The login itself, with the default limits.
class LoginLimitTest : public AuthTest {
protected:
    void SetUp() override {
        AuthTest::SetUp();
        app.settings.loginMailLimits = context::LoginMailLimits{};
        auth::loginMailLimiter().clear();
    }
    void TearDown() override {
        auth::loginMailLimiter().clear();
        AuthTest::TearDown();
    }
    http::Response loginFrom(const std::string& client, const std::string& name, const std::string& email) {
        return login(name, email, {{"X-Forwarded-For", client}});
    }
};

const std::string kTooMany =
    "{\"errors\":{\"anfrage\":\"❌ Zu viele Anfragen – bitte in einigen Minuten erneut versuchen. Ein bereits "
    "zugeschickter Code gilt weiter.\"}}\n";

TEST_F(LoginLimitTest, ASecondCodeWithinTheMinuteIsRefusedAndTheFirstStaysValid) {
    const std::string anna = address("anna");
    std::string code = requestCode("Anna", anna);
    ASSERT_FALSE(code.empty());
    markLog();
    for (const auto& email : {anna, std::string("ANNA-") + std::to_string(::getpid()) + "@example.org"}) {
        auto w = login("Anna", email);
        EXPECT_EQ(w.status(), 429u) << email;
        EXPECT_EQ(w.body(), kTooMany) << email;
        EXPECT_EQ(w.header("Content-Type"), "application/json") << email;
    }
    EXPECT_EQ(newMails().size(), 0u);
    EXPECT_EQ(column("SELECT otp_code FROM users"), std::vector<std::string>{code}) << "nothing new stored";
    std::string entries = log();
    EXPECT_TRUE(std::regex_search(entries, std::regex("level=INFO source=[^ ]+ msg=\"Login-Mail begrenzt\" "
                                                      "Grenze=\"Abstand je Mitglied\"")))
        << entries;
    EXPECT_EQ(entries.find(code), std::string::npos) << "code in the log";
    EXPECT_EQ(verify("Anna", anna, code).status(), 303u) << "the code mailed first still signs in";
}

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

TEST_F(LoginLimitTest, ThirtyNewMembersPerClientAddressAndHour) {
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(loginFrom("203.0.113.5", "Neu " + std::to_string(i), dummy()).status(), 200u) << "member " << i;
    auto w = loginFrom("203.0.113.5", "Neu 30", address("neu30"));
    EXPECT_EQ(w.status(), 429u);
    EXPECT_EQ(loginFrom("203.0.113.5", "Neu 31", dummy()).status(), 429u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 30) << "no member created after the limit";
    EXPECT_EQ(newMails().size(), 0u);
    EXPECT_EQ(loginFrom("203.0.113.6", "Neu 32", dummy()).status(), 200u) << "another address";
    // Signing in again as an existing member is not a new member.
    EXPECT_EQ(loginFrom("203.0.113.5", "Neu 0", dummy()).status(), 200u);
}

TEST_F(LoginLimitTest, FortyMembersSigningInFromOneAddressAllGetTheirCode) {
    for (int i = 0; i < 40; ++i) addUser("Mitglied " + std::to_string(i), address("m" + std::to_string(i)));
    for (int i = 0; i < 40; ++i) {
        auto w = loginFrom("198.51.100.7", "Mitglied " + std::to_string(i), address("m" + std::to_string(i)));
        EXPECT_EQ(w.status(), 200u) << "member " << i << ": " << w.body();
    }
    EXPECT_EQ(newMails().size(), 40u);
}

TEST_F(LoginLimitTest, MembersWithoutAnOwnAddressAreNotLimitedByTheMailCounts) {
    ASSERT_EQ(login("Ohne Adresse", dummy()).status(), 200u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(login("Ohne Adresse", dummy()).status(), 200u) << "try " << i;
}

TEST_F(LoginLimitTest, TheServersHourEndsInAnErrorEntryOnce) {
    app.settings.loginMailLimits.perHour = 2;
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(loginFrom("192.0.2." + std::to_string(i), "Server " + std::to_string(i), address("s" + std::to_string(i)))
                      .status(),
                  200u);
    markLog();
    for (int i = 2; i < 5; ++i)
        EXPECT_EQ(loginFrom("192.0.2." + std::to_string(i), "Server " + std::to_string(i), address("s" + std::to_string(i)))
                      .status(),
                  429u);
    EXPECT_EQ(newMails().size(), 2u);
    std::string entries = log();
    size_t first = entries.find("level=ERROR");
    ASSERT_NE(first, std::string::npos) << entries;
    const std::string line = entries.substr(first, entries.find('\n', first) - first);
    EXPECT_NE(line.find("Obergrenze der Login-Mails je Stunde erreicht"), std::string::npos) << line;
    EXPECT_EQ(entries.find("level=ERROR", first + 1), std::string::npos) << "only once: " << entries;
}

}  // namespace
}  // namespace authtest
