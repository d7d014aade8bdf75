#pragma once
// Limits the guessing of one-time codes. A code has only 24 bits and stays
// valid for ten minutes, so without a limit a name and an address would be
// enough to sign in as somebody. Failures are counted per member (the row
// that name and address select, so members sharing "Default" do not lock
// each other out) in this process only; the map is bounded and forgets the
// member touched longest ago.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <unordered_map>

namespace auth {

class CodeAttempts {
public:
    using Clock = std::chrono::steady_clock;

    // After this many failed checks of one code the code is void.
    static constexpr int kFailuresPerCode = 5;
    // At most this many failed checks per member within kWindow.
    static constexpr size_t kFailuresPerWindow = 20;
    static constexpr std::chrono::seconds kWindow{3600};

    explicit CodeAttempts(size_t maxMembers = 10000);

    enum class State {
        Open,      // the code may be checked
        CodeVoid,  // five failures since the last code was issued
        Locked,    // too many failures within the last hour
    };
    State state(int64_t userId, Clock::time_point now = Clock::now());

    // What a failed check has just caused.
    struct Failure {
        bool codeVoided = false;  // this was the fifth failure of the code
        bool locked = false;      // this failure used up the hour's allowance
    };
    Failure recordFailure(int64_t userId, Clock::time_point now = Clock::now());

    // A new code was stored for the member: its five tries start again. The
    // hourly count stays.
    void codeIssued(int64_t userId);

    void clear();
    size_t size() const;

private:
    struct Entry {
        int sinceCode = 0;
        std::deque<Clock::time_point> failures;  // within the window, oldest first
        std::list<int64_t>::iterator order;
    };
    void forgetOld(Entry& e, Clock::time_point now);
    Entry& touch(int64_t userId);

    size_t maxMembers_;
    mutable std::mutex mutex_;
    std::unordered_map<int64_t, Entry> entries_;
    std::list<int64_t> order_;  // most recently touched first
};

// The counter of the whole process, shared by the login and the verification.
CodeAttempts& codeAttempts();

}  // namespace auth
