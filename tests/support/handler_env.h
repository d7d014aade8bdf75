#pragma once
// The world a handler test runs in, shared by the handler fixtures: the
// settings of the test run, the process log in a temporary file that tests
// read back, a database of its own per test suite, and a context::App wired
// to it and to a mail queue. What a fixture adds (rows, requests, mails it
// looks for) stays in the fixture.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "context/app.h"
#include "mail/mail.h"
#include "storage/db.h"
#include "support/received_mail.h"
#include "support/testdb.h"

namespace testsupport {

// The whole content of a file ("" when it cannot be read).
std::string readFile(const std::filesystem::path& path);

// The process log: one temporary file per test program, with a DEBUG logger
// on it from the first use on; removed when the program ends. A test reads
// what was written since its mark.
class TestLog {
public:
    static TestLog& get();
    TestLog(const TestLog&) = delete;
    TestLog& operator=(const TestLog&) = delete;
    ~TestLog();

    void mark();
    std::string sinceMark() const;

private:
    TestLog();
    std::filesystem::path path_;
    std::uintmax_t start_ = 0;
};

// The app's mails go from `sender` through the test SMTP server
// (TEST_SMTP_PORT, TEST_SMTP_PASSWORD), the sign-in hands out random codes,
// and the database is named as in production.
void setMailSettings(context::App& app, const std::string& sender);

// Wires an app to a database and a mail queue. Members sign in again and
// again in the handler tests, so the login's mail limits are off; they have
// tests of their own.
void connectApp(context::App& app, storage::Pool& db, mail::MailQueue& queue);

// The mails that one sender of this process handed to the test SMTP server
// (TEST_SMTP_MAILDIR), each reported once. Test programs share the server,
// so a sender address of its own tells a program's mails apart.
class SentMails {
public:
    // Everything already in the mail directory counts as seen.
    explicit SentMails(std::string sender);
    // The sender's mails that arrived since the last call (or since
    // construction), in the order the server saved them.
    std::vector<ReceivedMail> fresh();

private:
    std::string sender_;
    std::filesystem::path maildir_;
    std::vector<std::filesystem::path> seen_;
};

// A fixture for handlers: a database of its own for each test suite,
// emptied before each test, the app wired to it and to a queue with
// `mailWorkers` workers, and the log marked at the start of each test.
class HandlerTest : public ::testing::Test {
protected:
    explicit HandlerTest(std::size_t mailWorkers) : queue(mailWorkers) {}

    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    // Waits for the mails still queued, so none reaches the next test.
    void TearDown() override { queue.drain(); }

    storage::Pool& db() { return db_->pool(); }

    // The log written since SetUp (or the last markLog).
    std::string log() const { return TestLog::get().sinceMark(); }
    void markLog() { TestLog::get().mark(); }

    static inline TestDatabase* db_ = nullptr;
    // The queue goes first on destruction, while the App its tasks use
    // still exists.
    context::App app;
    mail::MailQueue queue;
};

}  // namespace testsupport
