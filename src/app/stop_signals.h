#pragma once
// SIGTERM and SIGINT as an orderly stop. The signals are blocked in every
// thread and taken by one thread of their own with sigwait, so a signal
// never interrupts a thread in the middle of its work and the handling may
// log and lock like any other code.

#include <atomic>
#include <functional>
#include <thread>

namespace app {

class StopSignals {
public:
    // Blocks SIGTERM and SIGINT in the calling thread (and so in every
    // thread it starts afterwards: create this before any other thread) and
    // calls onSignal with the number of each one that arrives.
    explicit StopSignals(std::function<void(int)> onSignal);
    // Ends and joins the waiting thread; the signals stay blocked.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    std::function<void(int)> onSignal_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace app
