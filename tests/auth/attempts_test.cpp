// The limit on guessing one-time codes: five failures void a code, twenty
// in an hour lock the member out until the hour has passed.

#include "auth_fixture.h"

namespace authtest {
namespace {

using GuessLimitTest = AuthTest;

const std::string kBadCode = "Code falsch oder abgelaufen\n";

// Random codes are below 16777216, so they never start with a 9.
std::string wrongCode(int i) { return "9999999" + std::to_string(i % 10); }

TEST_F(GuessLimitTest, SixthTryWithTheRightCodeFailsAfterFiveWrongOnes) {
    std::string code = requestCode("Anna", address("anna"));
    ASSERT_FALSE(code.empty());
    for (int i = 0; i < 5; ++i) {
        auto w = verify("Anna", address("anna"), wrongCode(i));
        EXPECT_EQ(w.status(), 401u) << "try " << i;
        EXPECT_EQ(w.body(), kBadCode) << "try " << i;
    }
    auto w = verify("Anna", address("anna"), code);
    EXPECT_EQ(w.status(), 401u);
    EXPECT_EQ(w.body(), kBadCode);
    EXPECT_EQ(column("SELECT otp_code FROM users"), std::vector<std::string>{"NULL"}) << "the stored code is void";
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 0);
    std::string entries = log();
    EXPECT_NE(entries.find("Einmal-Code nach zu vielen Fehlversuchen ungültig"), std::string::npos) << entries;
    EXPECT_EQ(entries.find(code), std::string::npos) << "code in the log";

    // A new code brings five new tries.
    std::string fresh = requestCode("Anna", address("anna"));
    EXPECT_EQ(verify("Anna", address("anna"), wrongCode(0)).status(), 401u);
    EXPECT_EQ(verify("Anna", address("anna"), fresh).status(), 303u);
}

TEST_F(GuessLimitTest, TwentyFirstAttemptInTheHourFailsEvenWithAFreshCode) {
    for (int round = 0; round < 4; ++round) {
        ASSERT_FALSE(requestCode("Anna", address("anna")).empty());
        for (int i = 0; i < 5; ++i)
            ASSERT_EQ(verify("Anna", address("anna"), wrongCode(i)).status(), 401u) << round << "/" << i;
    }
    std::string fresh = requestCode("Anna", address("anna"));
    markLog();
    auto w = verify("Anna", address("anna"), fresh);
    EXPECT_EQ(w.status(), 401u);
    EXPECT_EQ(w.body(), kBadCode);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 0);
    std::string entries = log();
    EXPECT_NE(entries.find("msg=\"Code-Prüfung gesperrt\""), std::string::npos) << entries;
    EXPECT_EQ(entries.find(fresh), std::string::npos) << "code in the log";
}

TEST_F(GuessLimitTest, MembersSharingDefaultDoNotLockEachOtherOut) {
    // Members without an address get no mail: their codes are read back.
    ASSERT_EQ(login("Carl", dummy()).status(), 200u);
    ASSERT_EQ(login("Dora", dummy()).status(), 200u);
    auto codes = column("SELECT otp_code FROM users ORDER BY id");
    ASSERT_EQ(codes.size(), 2u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(verify("Carl", dummy(), wrongCode(i)).status(), 401u);
    EXPECT_EQ(verify("Carl", dummy(), codes[0]).status(), 401u);
    EXPECT_EQ(verify("Dora", dummy(), codes[1]).status(), 303u);
}

}  // namespace
}  // namespace authtest
