// A fixed pool of threads for the mails that nobody waits for.

#include <exception>

#include "logging/logger.h"
#include "mail/mail.h"

namespace mail {

MailQueue::MailQueue(size_t workers) {
    if (workers == 0) workers = 1;
    threads_.reserve(workers);
    for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { run(); });
}

MailQueue::~MailQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
}

void MailQueue::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void MailQueue::drain() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return tasks_.empty() && running_ == 0; });
}

void MailQueue::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Queued tasks are run even while stopping: each is a mail someone
        // expects to get.
        wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) return;
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        ++running_;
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
        if (tasks_.empty() && running_ == 0) idle_.notify_all();
    }
}

}  // namespace mail
