/*
 * Builds the shared handler-test world: a process-wide log file fed by a DEBUG logger, mail
 * settings, an app wired to a database and mail queue, and tracking of mails the test SMTP server
 * saved. HandlerTest creates one TestDatabase per suite in SetUpTestSuite, touching the TestLog
 * singleton first so logging is installed before any database work. Each SetUp then empties the
 * tables, rewires the app and marks the log, so log() returns only the current test's lines.
 */
#include "support/handler_env.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <utility>

#include "logging/logger.h"
#include "support/forms.h"

namespace testsupport {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// TestLog -------------------------------------------------------------------

TestLog& TestLog::get() {
    static TestLog instance;
    return instance;
}

TestLog::TestLog() : path_(fs::temp_directory_path() / ("velund-test-" + std::to_string(::getpid()) + ".log")) {
    // O_APPEND keeps every write at the end of the file, so the file size read in mark() is the
    // offset where the next test's lines begin.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    logging::setDefault(std::make_unique<logging::Logger>(fd, logging::Level::Debug, true));
}

TestLog::~TestLog() {
    std::error_code ec;
    fs::remove(path_, ec);
}

void TestLog::mark() {
    std::error_code ec;
    const auto size = fs::file_size(path_, ec);
    // When the size cannot be read, the mark falls back to 0 and sinceMark returns the whole log.
    start_ = ec ? 0 : size;
}

std::string TestLog::sinceMark() const {
    const std::string all = readFile(path_);
    // A mark at or beyond the current size yields an empty string instead of calling substr with
    // an out-of-range start.
    return start_ < all.size() ? all.substr(start_) : std::string();
}

// Settings -------------------------------------------------------------------

void setMailSettings(context::App& app, const std::string& sender) {
    app.settings.smtp = {"localhost", requiredEnv("TEST_SMTP_PORT"), sender, requiredEnv("TEST_SMTP_PASSWORD")};
    app.settings.testCode.clear();
    app.settings.database.name = "velund";
}

void connectApp(context::App& app, storage::Pool& db, mail::MailQueue& queue) {
    app.settings.loginMailLimits = context::LoginMailLimits{0, 0, 0, 0};
    app.db = &db;
    app.mailQueue = &queue;
}

// SentMails --------------------------------------------------------------------

SentMails::SentMails(std::string sender)
    : sender_(std::move(sender)), maildir_(requiredEnv("TEST_SMTP_MAILDIR")), seen_(savedMailFiles(maildir_)) {}

std::vector<ReceivedMail> SentMails::fresh() {
    std::vector<ReceivedMail> out;
    std::vector<fs::path> now = savedMailFiles(maildir_);
    for (const fs::path& file : now) {
        // seen_ comes sorted from savedMailFiles, as binary_search needs.
        if (std::binary_search(seen_.begin(), seen_.end(), file)) continue;
        auto mail = readReceivedMail(file);
        if (mail && mail->envelopeFrom == sender_) out.push_back(std::move(*mail));
    }
    seen_ = std::move(now);
    return out;
}

// HandlerTest ------------------------------------------------------------------

void HandlerTest::SetUpTestSuite() {
    TestLog::get();
    db_ = new TestDatabase();
}

void HandlerTest::TearDownTestSuite() {
    delete db_;
    db_ = nullptr;
}

void HandlerTest::SetUp() {
    db_->clear();
    connectApp(app, db_->pool(), queue);
    TestLog::get().mark();
}

}  // namespace testsupport
