// The background mail queue: a fixed number of tasks at once, none dropped,
// queued tasks still run when the queue is destroyed.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "mail/mail.h"

namespace {

TEST(MailQueue, RunsEveryTaskWithAtMostItsWorkersAtOnce) {
    constexpr size_t workers = 4;
    constexpr int tasks = 40;
    std::mutex m;
    std::condition_variable cv;
    int active = 0, maxActive = 0, done = 0;
    bool allWorkersBusy = false;

    mail::MailQueue queue(workers);
    for (int i = 0; i < tasks; ++i) {
        queue.post([&, i] {
            std::unique_lock lock(m);
            maxActive = std::max(maxActive, ++active);
            if (active == static_cast<int>(workers)) {
                allWorkersBusy = true;
                cv.notify_all();
            }
            // The first tasks wait until every worker holds one: proof that
            // they run side by side (a broken queue only makes this slow).
            if (i < static_cast<int>(workers)) cv.wait_for(lock, std::chrono::seconds(10), [&] { return allWorkersBusy; });
            --active;
            ++done;
        });
    }
    queue.drain();
    std::lock_guard lock(m);
    EXPECT_EQ(done, tasks);
    EXPECT_LE(maxActive, static_cast<int>(workers));
    EXPECT_TRUE(allWorkersBusy);
}

TEST(MailQueue, DestructorRunsQueuedTasks) {
    std::atomic<int> done{0};
    {
        mail::MailQueue queue(2);
        for (int i = 0; i < 20; ++i)
            queue.post([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                ++done;
            });
    }
    EXPECT_EQ(done, 20);
}

TEST(MailQueue, ThrowingTaskDoesNotStopTheWorker) {
    std::atomic<int> done{0};
    mail::MailQueue queue(1);
    queue.post([] { throw std::runtime_error("kaputt"); });
    queue.post([] { throw 42; });
    queue.post([&] { ++done; });
    queue.drain();
    EXPECT_EQ(done, 1);
}

TEST(MailQueue, DrainOnAnIdleQueueReturns) {
    mail::MailQueue queue(3);
    queue.drain();
    std::atomic<int> done{0};
    queue.post([&] { ++done; });
    queue.drain();
    EXPECT_EQ(done, 1);
}

}  // namespace
