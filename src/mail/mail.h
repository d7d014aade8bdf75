#pragma once
// Every mail of the system goes through sendUserMail: one SMTP dialogue per
// mail (STARTTLS with certificate verification, AUTH PLAIN), or only a log
// entry in test mode for members without an own address ("Default").

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"

namespace mail {

// What one sending reads; filled anew for every mail.
struct MailConfig {
    std::string from;       // SMTP_EMAIL: sender, SMTP user name, footer address
    std::string password;   // SMTP_PASSWORD: only for AUTH, never logged
    std::string host;       // SMTP_HOST
    std::string port;       // SMTP_PORT, as written
    std::string group;      // AppGruppenname
    std::string portalUrl;  // AppURL, may be empty
    std::string dummy;      // AppDummymail, only logged in test mode
    int stepTimeoutSeconds = 30;
};

velund::MaybeError sendUserMail(const MailConfig& config, const std::string& to, const std::string& betreff,
                                const std::string& inhalt);

// What makes each message unique: its date and its Message-ID.
struct MessageStamp {
    std::string date;       // RFC 5322 date-time with the local offset
    std::string messageId;  // "<random@sender's domain>"
};

// A fresh stamp for a message sent now; an error when no random bytes for
// the Message-ID could be had.
velund::Result<MessageStamp> newStamp(const MailConfig& config, std::time_t now);

// The message as it goes out in DATA, lines separated by "\n" (before the
// SMTP encoding turns them into CR LF): From, To, Date, Message-ID, Subject
// "[group] betreff", MIME headers, and the HTML body with the footer in
// quoted-printable.
std::string buildMessage(const MailConfig& config, std::string_view to, std::string_view betreff,
                         std::string_view inhalt, const MessageStamp& stamp);

// True when the text is exactly one RFC 5322 address (UTF-8 allowed).
bool isEmailValid(std::string_view email);

// Whom a queued mail is for: what the log names when it cannot be sent.
struct MailLabel {
    std::string to, betreff;
};

// Runs background mail tasks on a fixed number of threads: a large group must
// not open hundreds of SMTP connections at once. Tasks wait in an unbounded
// queue. The destructor runs every queued task first; finish() gives up on
// the queued ones at a deadline.
class MailQueue {
public:
    explicit MailQueue(size_t workers = 8);
    ~MailQueue();
    MailQueue(const MailQueue&) = delete;
    MailQueue& operator=(const MailQueue&) = delete;

    void post(std::function<void()> task, MailLabel label = {});
    // Blocks until every task posted so far has finished (for tests).
    void drain();
    // Tasks posted and not yet begun.
    size_t waiting();

    struct FinishReport {
        size_t done = 0;     // tasks that ran to their end after finish() began
        size_t dropped = 0;  // tasks still queued at the deadline, never run
    };
    // The end of the queue when the server stops: runs the queued tasks
    // until `limit` has passed, then drops those not yet begun (each logged
    // at ERROR with recipient and subject) and waits for the running ones,
    // whose SMTP dialogues have deadlines of their own: a mail cut off in
    // the middle might arrive and yet be reported lost. Joins the threads.
    // Tasks posted afterwards are logged as not sent and dropped.
    FinishReport finish(std::chrono::steady_clock::duration limit);

private:
    struct Task {
        std::function<void()> run;
        MailLabel label;
    };
    void run();
    void join();

    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::deque<Task> tasks_;
    size_t running_ = 0;
    size_t completed_ = 0;
    bool stopping_ = false;
    bool finished_ = false;
    std::vector<std::thread> threads_;
};

// Logs at ERROR that a mail was not sent because the server stopped.
void logUnsent(const MailLabel& label);

}  // namespace mail
