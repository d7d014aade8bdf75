// The count of failed code attempts on its own: five failures void a code,
// twenty in an hour lock the member out, and its memory is bounded.

#include <gtest/gtest.h>

#include <chrono>

#include "auth/attempts.h"

namespace authtest {
namespace {

using auth::CodeAttempts;
using State = CodeAttempts::State;
using namespace std::chrono_literals;

TEST(CodeAttempts, FifthFailureVoidsTheCodeAndTwentiethLocks) {
    CodeAttempts attempts;
    auto t0 = CodeAttempts::Clock::time_point{} + 1000h;
    int failures = 0;
    for (int round = 1; round <= 4; ++round) {
        for (int i = 1; i <= 5; ++i) {
            ASSERT_EQ(attempts.state(7, t0), State::Open) << "round " << round << " try " << i;
            auto f = attempts.recordFailure(7, t0 + std::chrono::seconds(++failures));
            EXPECT_EQ(f.codeVoided, i == 5) << "round " << round << " try " << i;
            EXPECT_EQ(f.locked, failures == 20) << "failure " << failures;
        }
        EXPECT_NE(attempts.state(7, t0 + 30s), State::Open) << "round " << round;
        attempts.codeIssued(7);
    }
    EXPECT_EQ(attempts.state(7, t0 + 30s), State::Locked) << "a fresh code does not lift the hourly lock";
    EXPECT_EQ(attempts.state(8, t0 + 30s), State::Open) << "other members are not affected";
    // The lock slides: it lifts when the first failure is an hour old.
    EXPECT_EQ(attempts.state(7, t0 + 1s + 3599s), State::Locked);
    EXPECT_EQ(attempts.state(7, t0 + 1s + 3600s), State::Open);
}

TEST(CodeAttempts, BoundedMemoryForgetsTheMemberTouchedLongestAgo) {
    CodeAttempts attempts(3);
    auto t = CodeAttempts::Clock::time_point{} + 1000h;
    for (int64_t id = 1; id <= 3; ++id)
        for (int i = 0; i < 5; ++i) attempts.recordFailure(id, t);
    attempts.recordFailure(1, t);  // member 1 is now the most recent
    attempts.recordFailure(4, t);  // pushes out member 2
    EXPECT_EQ(attempts.size(), 3u);
    EXPECT_EQ(attempts.state(1, t), State::CodeVoid);
    EXPECT_EQ(attempts.state(2, t), State::Open);
    EXPECT_EQ(attempts.state(3, t), State::CodeVoid);
    attempts.codeIssued(99);  // unknown members take no room
    EXPECT_EQ(attempts.size(), 3u);
}

}  // namespace
}  // namespace authtest
