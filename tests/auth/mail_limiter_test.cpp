// The login's mail limiter on its own, at given times: a gap and an hourly
// count per member, new members per client address, and the whole server's
// hour.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "auth/mail_limits.h"
#include "context/settings.h"

namespace authtest {
namespace {

using auth::LoginMailLimiter;
using Verdict = LoginMailLimiter::Verdict;
using namespace std::chrono_literals;

// Default-built limits: a 60 s gap, 6 mails per member and hour, 30 new members per address and
// hour, and 300 mails per server hour. The next test pins these values, and the worked numbers in
// the later tests depend on them.
const context::LoginMailLimits kDefaults{};

// The plan is for one mail to an existing member known by a single key. createsMember keeps the
// Plan's default, so these requests never count toward the per-address limit.
LoginMailLimiter::Plan mailTo(const std::string& member, const std::string& from = "10.0.0.1") {
    LoginMailLimiter::Plan p;
    p.memberKeys = {member};
    p.mails = 1;
    p.clientAddress = from;
    return p;
}

// A member created now, each with an address of its own.
LoginMailLimiter::Plan newMember(const std::string& from, bool withMail = true) {
    // The counter is static, so the generated keys "@neu-1", "@neu-2", … stay distinct across
    // every test in this binary, and no two new members share a gap.
    static int n = 0;
    LoginMailLimiter::Plan p;
    // Without mail, the plan keeps no member key and zero mails, so only the address and the
    // creation flag below take part in the check.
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
    // A fixed time far past the clock's zero point keeps every test independent of the real clock.
    const auto t0 = LoginMailLimiter::Clock::time_point{} + 1000h;
    struct Step {
        int second;
        Verdict expected;
    };
    // Six mails go through, at 0, 60, 120, 180, 240 and 300. The refusals at 1 and 59 do not
    // restart the gap, because 60 is still measured from 0. From 360 the hour is full until 3600,
    // when the mail at 0 leaves it. After that, 3610 is only 10 s after the mail at 3600.
    const Step steps[] = {
        {0, Verdict::Allowed},      {1, Verdict::MemberGap},     {59, Verdict::MemberGap}, {60, Verdict::Allowed},
        {120, Verdict::Allowed},    {180, Verdict::Allowed},     {240, Verdict::Allowed},  {300, Verdict::Allowed},
        {360, Verdict::MemberHour}, {3599, Verdict::MemberHour}, {3600, Verdict::Allowed}, {3610, Verdict::MemberGap},
    };
    for (const auto& s : steps)
        EXPECT_EQ(limiter.tryAcquire(mailTo("#7"), kDefaults, t0 + std::chrono::seconds(s.second)).verdict, s.expected)
            << "second " << s.second;
    // This request comes one second after "#7"'s first mail, so a different key has its own gap.
    EXPECT_EQ(limiter.tryAcquire(mailTo("#8"), kDefaults, t0 + 1s).verdict, Verdict::Allowed)
        << "another member is not affected";
}

TEST(LoginMailLimiter, AnyKeyOfTheMemberCounts) {
    LoginMailLimiter limiter;
    const auto t0 = LoginMailLimiter::Clock::time_point{} + 1000h;
    // A plan may carry several keys for one member. Its mail is recorded under each key, so a
    // later plan naming only the second key meets the same gap.
    auto first = mailTo("#7");
    first.memberKeys.push_back("@anna@example.org");
    ASSERT_EQ(limiter.tryAcquire(first, kDefaults, t0).verdict, Verdict::Allowed);
    EXPECT_EQ(limiter.tryAcquire(mailTo("@anna@example.org"), kDefaults, t0 + 5s).verdict, Verdict::MemberGap);
}

TEST(LoginMailLimiter, NewMembersAreCountedPerClientAddress) {
    LoginMailLimiter limiter;
    const auto t0 = LoginMailLimiter::Clock::time_point{} + 1000h;
    // Even i creates a member with a mail and odd i one without. All 30 still count as creations
    // from 10.0.0.1.
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(
            limiter.tryAcquire(newMember("10.0.0.1", i % 2 == 0), kDefaults, t0 + std::chrono::seconds(i)).verdict,
            Verdict::Allowed)
            << "member " << i;
    // This is the 31st creation from the same address within the hour.
    EXPECT_EQ(limiter.tryAcquire(newMember("10.0.0.1"), kDefaults, t0 + 40s).verdict, Verdict::AddressHour);
    EXPECT_EQ(limiter.tryAcquire(newMember("10.0.0.1", false), kDefaults, t0 + 40s).verdict, Verdict::AddressHour)
        << "members without an own address count too";
    EXPECT_EQ(limiter.tryAcquire(newMember("10.0.0.2"), kDefaults, t0 + 40s).verdict, Verdict::Allowed);
    // Existing members are not counted per address.
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(limiter.tryAcquire(mailTo("#" + std::to_string(100 + i), "10.0.0.1"), kDefaults, t0 + 41s).verdict,
                  Verdict::Allowed)
            << "existing member " << i;
    // At 3600 s the creation at second 0 leaves the hour. That leaves 29 of 30, so one more
    // creation fits.
    EXPECT_EQ(limiter.tryAcquire(newMember("10.0.0.1"), kDefaults, t0 + 3600s).verdict, Verdict::Allowed)
        << "an hour later";
}

TEST(LoginMailLimiter, TheServersHourIsReportedOncePerHour) {
    LoginMailLimiter limiter;
    const auto t0 = LoginMailLimiter::Clock::time_point{} + 1000h;
    // Each mail goes to a distinct member from a distinct address, so only the server's count of
    // 300 can refuse anything.
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(limiter.tryAcquire(mailTo("#" + std::to_string(i), "10.0." + std::to_string(i) + ".1"), kDefaults, t0)
                      .verdict,
                  Verdict::Allowed)
            << "mail " << i;
    // The 301st request within the hour.
    auto refused = limiter.tryAcquire(mailTo("#1000"), kDefaults, t0 + 1s);
    EXPECT_EQ(refused.verdict, Verdict::ServerHour);
    EXPECT_TRUE(refused.reportServerLimit);
    // reportServerLimit is set only on the first refusal in the hour, so the caller logs the limit
    // once.
    EXPECT_FALSE(limiter.tryAcquire(mailTo("#1001"), kDefaults, t0 + 1800s).reportServerLimit) << "once per hour";
    auto later = limiter.tryAcquire(mailTo("#1002"), kDefaults, t0 + 3599s);
    EXPECT_EQ(later.verdict, Verdict::ServerHour);
    // At 3600 s all 300 mails made at t0 leave the hour together.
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
    // The limits are listed in the order gap, per member hour, new members per address hour, per
    // hour. Each case sets the limit it names to 0, plus whatever else could refuse repeated
    // requests at one instant. For example, "gap" keeps a 1000-mail hour so that 50 requests fit.
    const Case cases[] = {
        {"gap", {0, 1000, 30, 300}, mailTo("#1"), 50},
        {"per member", {0, 0, 30, 0}, mailTo("#1"), 500},
        {"per address", {60, 6, 0, 0}, newMember("10.0.0.9", false), 500},
        {"server", {0, 0, 30, 0}, mailTo("#1"), 500},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh limiter, so counts from the previous case cannot refuse a
        // request.
        LoginMailLimiter limiter;
        for (int i = 0; i < c.requests; ++i)
            ASSERT_EQ(limiter.tryAcquire(c.plan, c.limits, t0).verdict, Verdict::Allowed) << c.name << " " << i;
    }
}

TEST(LoginMailLimiter, MemoryIsBounded) {
    // The constructor argument caps each table. Here 1000 distinct members and 1000 distinct
    // addresses pass through, but each table keeps only 100.
    LoginMailLimiter limiter(100);
    const auto t0 = LoginMailLimiter::Clock::time_point{} + 1000h;
    // With the server hour switched off, the requests beyond the 300th are not refused for that
    // reason.
    const context::LoginMailLimits noServerLimit{60, 6, 30, 0};
    for (int i = 0; i < 1000; ++i) {
        limiter.tryAcquire(mailTo("#" + std::to_string(i)), noServerLimit, t0);
        limiter.tryAcquire(newMember("10.1." + std::to_string(i), false), noServerLimit, t0);
    }
    EXPECT_EQ(limiter.memberEntries(), 100u);
    EXPECT_EQ(limiter.addressEntries(), 100u);
}

}  // namespace
}  // namespace authtest
