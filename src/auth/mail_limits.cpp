/*
 * Implements the login mail limiter. tryAcquire holds one mutex and checks limits in a fixed
 * order: per-member gap, per-member hour, new members per address, then the server-wide hour. It
 * returns at the first limit that is hit and counts nothing in that case. Only when every check
 * passes does it record the times for members, server and address. Tables are bounded maps ordered
 * by last touch. Old times are dropped lazily whenever fits checks them.
 */
#include "auth/mail_limits.h"

namespace auth {
namespace {

using Clock = LoginMailLimiter::Clock;

// Drops times from the front while they are an hour old or older, so it relies on the deque
// staying oldest first. A time exactly 3600 s old is dropped because the test is >=.
void forgetOld(std::deque<Clock::time_point>& times, Clock::time_point now) {
    while (!times.empty() && now - times.front() >= LoginMailLimiter::kHour) times.pop_front();
}

// Whether `more` further events fit into the hour's allowance.
bool fits(std::deque<Clock::time_point>& times, int limit, int more, Clock::time_point now) {
    // A limit of zero or below is switched off: it always fits and nothing is pruned.
    if (limit <= 0) return true;
    forgetOld(times, now);
    // With a limit of 5 and 3 recent times, 2 more mails fit (5 <= 5) but 3 do not, so a request's
    // mails are judged as a whole.
    return times.size() + static_cast<size_t>(more) <= static_cast<size_t>(limit);
}

// Times are kept only while their limit is on, so a switched-off limit
// costs no memory, and a switched-on one at most its own value per key.
void count(std::deque<Clock::time_point>& times, int limit, int n, Clock::time_point now) {
    if (limit <= 0) return;
    for (int i = 0; i < n; ++i) times.push_back(now);
}

}  // namespace

// Both tables get the same bound; Table turns 0 into 1.
LoginMailLimiter::LoginMailLimiter(size_t maxEntries) : members_(maxEntries), addresses_(maxEntries) {}

// Looks up without reordering, so a mere check does not keep an entry alive; only touch does.
LoginMailLimiter::Entry* LoginMailLimiter::Table::find(const std::string& key) {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second;
}

LoginMailLimiter::Entry& LoginMailLimiter::Table::touch(const std::string& key) {
    auto it = entries_.find(key);
    if (it != entries_.end()) {
        // splice relinks the existing node to the front, so the iterator stored in the entry stays
        // valid.
        order_.splice(order_.begin(), order_, it->second.order);
        return it->second;
    }
    // Evicts the key touched longest ago before inserting. With max 2 and keys a then b, touching
    // c removes a.
    if (entries_.size() >= max_) {
        entries_.erase(order_.back());
        order_.pop_back();
    }
    order_.push_front(key);
    // Default-constructs the entry; its list position is stored so later touches can splice it.
    Entry& e = entries_[key];
    e.order = order_.begin();
    return e;
}

void LoginMailLimiter::Table::clear() {
    entries_.clear();
    order_.clear();
}

LoginMailLimiter::Outcome LoginMailLimiter::tryAcquire(const Plan& plan, const context::LoginMailLimits& limits,
                                                       Clock::time_point now) {
    std::lock_guard lock(mutex_);
    Outcome out;
    // Member and server limits apply only when mail actually goes out to a known member key.
    const bool mails = plan.mails > 0 && !plan.memberKeys.empty();
    if (mails) {
        for (const auto& key : plan.memberKeys) {
            Entry* e = members_.find(key);
            // A key with no entry has no history and passes; entries are created only when
            // counting.
            if (!e) continue;
            // Example: gapSeconds 60 and the last mail 30 s ago gives MemberGap.
            if (limits.gapSeconds > 0 && e->last && now - *e->last < std::chrono::seconds(limits.gapSeconds)) {
                out.verdict = Verdict::MemberGap;
                return out;
            }
            if (!fits(e->times, limits.perMemberHour, plan.mails, now)) {
                out.verdict = Verdict::MemberHour;
                return out;
            }
        }
    }
    // The address limit is checked only for requests that store a new member.
    Entry* address = plan.createsMember ? addresses_.find(plan.clientAddress) : nullptr;
    if (address && !fits(address->times, limits.newMembersPerAddressHour, 1, now)) {
        out.verdict = Verdict::AddressHour;
        return out;
    }
    if (mails && !fits(server_, limits.perHour, plan.mails, now)) {
        out.verdict = Verdict::ServerHour;
        // Reports at most once per hour: a second hit 10 minutes after a report gives false.
        out.reportServerLimit = !lastReport_ || now - *lastReport_ >= kHour;
        if (out.reportServerLimit) lastReport_ = now;
        return out;
    }

    // Counting happens only after every check passed, so a rejected request leaves no trace.
    if (mails) {
        for (const auto& key : plan.memberKeys) {
            // Each key naming the member is touched and counted on its own.
            Entry& e = members_.touch(key);
            e.last = now;
            count(e.times, limits.perMemberHour, plan.mails, now);
        }
        count(server_, limits.perHour, plan.mails, now);
    }
    // The limit test keeps an address entry from being created while the limit is off.
    if (plan.createsMember && limits.newMembersPerAddressHour > 0)
        count(addresses_.touch(plan.clientAddress).times, limits.newMembersPerAddressHour, 1, now);
    return out;
}

void LoginMailLimiter::clear() {
    std::lock_guard lock(mutex_);
    members_.clear();
    addresses_.clear();
    server_.clear();
    // Resetting lastReport_ lets the next server-limit hit be reported at once.
    lastReport_.reset();
}

size_t LoginMailLimiter::memberEntries() const {
    std::lock_guard lock(mutex_);
    return members_.size();
}

size_t LoginMailLimiter::addressEntries() const {
    std::lock_guard lock(mutex_);
    return addresses_.size();
}

LoginMailLimiter& loginMailLimiter() {
    // Built on first use with the default bound of 10000 entries; C++ makes this initialisation
    // thread-safe.
    static LoginMailLimiter limiter;
    return limiter;
}

const char* verdictText(LoginMailLimiter::Verdict v) {
    switch (v) {
        case LoginMailLimiter::Verdict::Allowed:
            return "keine";
        case LoginMailLimiter::Verdict::MemberGap:
            return "Abstand je Mitglied";
        case LoginMailLimiter::Verdict::MemberHour:
            return "Mails je Mitglied und Stunde";
        case LoginMailLimiter::Verdict::AddressHour:
            return "neue Mitglieder je Adresse und Stunde";
        case LoginMailLimiter::Verdict::ServerHour:
            return "Mails des Servers je Stunde";
    }
    // Reached only for a value outside the listed enumerators.
    return "";
}

}  // namespace auth
