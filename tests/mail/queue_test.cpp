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
            if (i < static_cast<int>(workers))
                cv.wait_for(lock, std::chrono::seconds(10), [&] { return allWorkersBusy; });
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

// The end of the queue when the server stops: at the deadline the tasks not
// yet begun are dropped (and logged), the running one finishes and counts.
TEST(MailQueue, FinishDropsWhatHasNotBegunAtTheDeadline) {
    std::mutex m;
    std::condition_variable cv;
    bool running = false, release = false;
    std::atomic<int> done{0};
    mail::MailQueue queue(1);
    queue.post(
        [&] {
            std::unique_lock lock(m);
            running = true;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
            ++done;
        },
        {"erste@example.org", "Termin"});
    for (int i = 0; i < 4; ++i) queue.post([&] { ++done; }, {"weitere@example.org", "Termin"});
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return running; });
    }
    mail::MailQueue::FinishReport report;
    std::thread finishing([&] { report = queue.finish(std::chrono::seconds(0)); });
    // The four waiting tasks are dropped at once; then the running one may end.
    while (queue.waiting() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    finishing.join();
    EXPECT_EQ(done, 1);
    EXPECT_EQ(report.done, 1u);
    EXPECT_EQ(report.dropped, 4u);
    queue.post([&] { ++done; }, {"spaet@example.org", "Termin"});
    EXPECT_EQ(done, 1) << "a task posted after the end never runs";
}

TEST(MailQueue, FinishRunsEverythingWithinTheDeadline) {
    std::atomic<int> done{0};
    mail::MailQueue queue(2);
    for (int i = 0; i < 20; ++i) queue.post([&] { ++done; });
    auto report = queue.finish(std::chrono::seconds(60));
    EXPECT_EQ(done, 20);
    EXPECT_EQ(report.dropped, 0u);
}

}  // namespace
