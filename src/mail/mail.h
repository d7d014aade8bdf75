#pragma once
// Every mail of the system goes through sendUserMail: one SMTP dialogue per
// mail (STARTTLS with certificate verification, AUTH PLAIN), or only a log
// entry in test mode for members without an own address ("Default").

#include <condition_variable>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/error.h"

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

// Escapes &, <, >, " and ' for a value inserted into an HTML mail body.
std::string htmlEscape(std::string_view text);

// Runs background mail tasks on a fixed number of threads: a large group must
// not open hundreds of SMTP connections at once. Tasks wait in an unbounded
// queue; none is dropped. The destructor runs every queued task first.
class MailQueue {
public:
    explicit MailQueue(size_t workers = 8);
    ~MailQueue();
    MailQueue(const MailQueue&) = delete;
    MailQueue& operator=(const MailQueue&) = delete;

    void post(std::function<void()> task);
    // Blocks until every task posted so far has finished (for tests).
    void drain();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::deque<std::function<void()>> tasks_;
    size_t running_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace mail
