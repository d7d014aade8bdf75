#include "app/stop_signals.h"

#include <pthread.h>

#include <csignal>

namespace app {
namespace {

sigset_t stopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

}  // namespace

StopSignals::StopSignals(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
    sigset_t set = stopSet();
    // A shell starts background commands with SIGINT ignored, and an ignored
    // signal never reaches sigwait; blocked, the default action never runs.
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    thread_ = std::thread([this, set] {
        for (;;) {
            int sig = 0;
            if (sigwait(&set, &sig) != 0) continue;
            if (done_) return;
            onSignal_(sig);
        }
    });
}

StopSignals::~StopSignals() {
    done_ = true;
    // Addressed to the waiting thread itself, so no other thread takes it.
    pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
}

}  // namespace app
