#pragma once
// Limits the mails that the login sends. Anybody can post a name and an
// address to "/login"; without limits that alone would flood a member's
// mailbox, or any address, through the group's mail account until the mail
// provider blocks it and nobody can sign in any more. Counted in this process
// only, like the code-guessing limit; every map is bounded and forgets the
// entry touched longest ago.
//
// A login request is checked and counted as a whole: either all of its mails
// may go out (and are counted at once, before they are sent), or none.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "context/settings.h"

namespace auth {

class LoginMailLimiter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kHour{3600};

    explicit LoginMailLimiter(size_t maxEntries = 10000);

    // What one login request is about to do.
    struct Plan {
        // The member who gets the request's mails, under every key that
        // names it (row ids, the address in lower case); empty when no mail
        // goes out (members without an own address).
        std::vector<std::string> memberKeys;
        int mails = 0;               // mails to that member
        bool createsMember = false;  // the request stores a new member
        std::string clientAddress;   // as the login sees it, without port
    };

    enum class Verdict { Allowed, MemberGap, MemberHour, AddressHour, ServerHour };
    struct Outcome {
        Verdict verdict = Verdict::Allowed;
        // The server-wide limit was reached and has not been reported within
        // the last hour: the caller writes the operator an ERROR entry.
        bool reportServerLimit = false;
    };

    // Checks every limit that applies to the plan; when none applies, counts
    // the plan's mails and member. A limit of 0 is switched off.
    Outcome tryAcquire(const Plan& plan, const context::LoginMailLimits& limits, Clock::time_point now = Clock::now());

    void clear();
    size_t memberEntries() const;
    size_t addressEntries() const;

private:
    struct Entry {
        std::deque<Clock::time_point> times;  // within the hour, oldest first
        std::optional<Clock::time_point> last;
        std::list<std::string>::iterator order;
    };
    // One bounded map of keys to their recent times.
    class Table {
    public:
        explicit Table(size_t max) : max_(max == 0 ? 1 : max) {}
        Entry* find(const std::string& key);
        Entry& touch(const std::string& key);
        void clear();
        size_t size() const { return entries_.size(); }

    private:
        size_t max_;
        std::unordered_map<std::string, Entry> entries_;
        std::list<std::string> order_;  // most recently touched first
    };

    mutable std::mutex mutex_;
    Table members_, addresses_;
    std::deque<Clock::time_point> server_;
    std::optional<Clock::time_point> lastReport_;
};

// The limiter of the whole process, used by the login.
LoginMailLimiter& loginMailLimiter();

// The German name of a verdict for the log ("Abstand", "Mitglied/Stunde" ...).
const char* verdictText(LoginMailLimiter::Verdict v);

}  // namespace auth
