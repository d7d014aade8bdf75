// A fixed pool of threads for the mails that nobody waits for.

#include <exception>

#include "logging/logger.h"
#include "mail/mail.h"

namespace mail {

MailQueue::MailQueue(size_t workers) {
    // Zero workers is raised to one; without a thread no posted task would ever run.
    if (workers == 0) workers = 1;
    threads_.reserve(workers);
    for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { run(); });
}

// stopping_ is set under the lock and every worker is woken. Each worker still empties the queue
// before run() returns, so join() waits for all queued mails. After finish() the threads are
// already joined and join() skips them.
MailQueue::~MailQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    join();
}

void MailQueue::join() {
    for (auto& t : threads_)
        if (t.joinable()) t.join();
}

void MailQueue::post(std::function<void()> task, MailLabel label) {
    {
        std::lock_guard lock(mutex_);
        if (!finished_) {
            tasks_.push_back(Task{std::move(task), std::move(label)});
            wake_.notify_one();
            return;
        }
    }
    // Once finished_ is set, the task is discarded and only its label is logged, outside the lock.
    logUnsent(label);
}

void MailQueue::drain() {
    std::unique_lock lock(mutex_);
    // Also waits on running_, so drain does not return while a task taken from the queue is still
    // executing.
    idle_.wait(lock, [this] { return tasks_.empty() && running_ == 0; });
}

size_t MailQueue::waiting() {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

MailQueue::FinishReport MailQueue::finish(std::chrono::steady_clock::duration limit) {
    std::deque<Task> dropped;
    size_t before = 0;
    {
        std::unique_lock lock(mutex_);
        before = completed_;
        stopping_ = true;
        wake_.notify_all();
        // Waits at most limit for the queue to empty and every running task to end. Whatever is
        // still queued is then moved out, and finished_ makes later post calls drop their tasks.
        idle_.wait_for(lock, limit, [this] { return tasks_.empty() && running_ == 0; });
        dropped.swap(tasks_);
        finished_ = true;
    }
    for (const auto& t : dropped) logUnsent(t.label);
    // Workers now see stopping_ with an empty queue and return after their current task, so join
    // waits only for tasks already running.
    join();
    std::lock_guard lock(mutex_);
    // The difference from completed_ at the start counts tasks that ended during finish, including
    // those already running when it began.
    return FinishReport{completed_ - before, dropped.size()};
}

void MailQueue::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Queued tasks are run even while stopping: each is a mail someone
        // expects to get.
        wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        // The queue is empty here only when stopping_ is set, so the worker ends.
        if (tasks_.empty()) return;
        std::function<void()> task = std::move(tasks_.front().run);
        tasks_.pop_front();
        ++running_;
        // The lock is released while the task runs, so post, waiting and other workers are not
        // blocked by a slow SMTP dialogue.
        lock.unlock();
        try {
            task();
        } catch (const std::exception& e) {
            LOG_ERROR("Hintergrundaufgabe fehlgeschlagen", "error", e.what());
        } catch (...) {
            LOG_ERROR("Hintergrundaufgabe fehlgeschlagen", "error", "unbekannte Ausnahme");
        }
        task = nullptr;  // the task's copies are released outside the lock too
        lock.lock();
        --running_;
        ++completed_;
        // The last worker to go idle wakes drain and finish.
        if (tasks_.empty() && running_ == 0) idle_.notify_all();
    }
}

void logUnsent(const MailLabel& label) {
    LOG_ERROR("Mail wegen Beenden des Servers nicht gesendet", "an", label.to, "Betreff", label.betreff);
}

}  // namespace mail
