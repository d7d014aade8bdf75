/*
 * Counts failed code checks per member under one mutex. entries_ holds each member's counts, and
 * order_ records recency for eviction. Each Entry keeps its own position in order_, so both
 * structures change together. touch and forgetOld expect the lock to be held already.
 */
#include "auth/attempts.h"

namespace auth {

// The minimum is 1 because with 0 the map is always full, and touch would pop from an empty list.
CodeAttempts::CodeAttempts(size_t maxMembers) : maxMembers_(maxMembers == 0 ? 1 : maxMembers) {}

// The deque is oldest first, so the loop stops at the first entry still inside the window. A
// failure exactly kWindow old is dropped.
void CodeAttempts::forgetOld(Entry& e, Clock::time_point now) {
    while (!e.failures.empty() && now - e.failures.front() >= kWindow) e.failures.pop_front();
}

CodeAttempts::Entry& CodeAttempts::touch(int64_t userId) {
    auto it = entries_.find(userId);
    if (it != entries_.end()) {
        // splice moves the node without invalidating the iterator stored in Entry::order.
        order_.splice(order_.begin(), order_, it->second.order);
        return it->second;
    }
    // The least recently touched member is evicted, and its counts are lost.
    if (entries_.size() >= maxMembers_) {
        entries_.erase(order_.back());
        order_.pop_back();
    }
    order_.push_front(userId);
    Entry& e = entries_[userId];
    e.order = order_.begin();
    return e;
}

// state never calls touch, so reading does not refresh a member's place in the eviction order.
CodeAttempts::State CodeAttempts::state(int64_t userId, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(userId);
    if (it == entries_.end()) return State::Open;
    Entry& e = it->second;
    forgetOld(e, now);
    if (e.failures.size() >= kFailuresPerWindow) return State::Locked;
    if (e.sinceCode >= kFailuresPerCode) return State::CodeVoid;
    return State::Open;
}

CodeAttempts::Failure CodeAttempts::recordFailure(int64_t userId, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    Entry& e = touch(userId);
    forgetOld(e, now);
    Failure f;
    ++e.sinceCode;
    // The test is == and not >=, so each flag is reported only on the failure that reaches the
    // limit, not on later ones.
    f.codeVoided = e.sinceCode == kFailuresPerCode;
    e.failures.push_back(now);
    f.locked = e.failures.size() == kFailuresPerWindow;
    return f;
}

void CodeAttempts::codeIssued(int64_t userId) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(userId);
    // An unknown member has no entry, and none is created.
    if (it != entries_.end()) it->second.sinceCode = 0;
}

void CodeAttempts::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    order_.clear();
}

size_t CodeAttempts::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

CodeAttempts& codeAttempts() {
    static CodeAttempts attempts;
    return attempts;
}

}  // namespace auth
