#pragma once
// Shared by the mail tests: the test SMTP server of the run (TEST_SMTP_PORT,
// TEST_SMTP_PLAIN_PORT, TEST_SMTP_PASSWORD, TEST_SMTP_MAILDIR; SSL_CERT_FILE
// trusts its CA), the process log in a temporary file, and the saved messages.
// Test programs run side by side on one mail directory, so every test sends
// to recipient addresses of its own and finds its message by them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "logging/logger.h"
#include "mail/mail.h"
#include "support/handler_env.h"
#include "support/received_mail.h"

namespace mailtest {

inline std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

using testsupport::readFile;

// An address no other test uses: prefix-<pid>-<n>@example.org.
inline std::string uniqueAddress(const std::string& prefix) {
    static std::atomic<int> counter{0};
    return prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "@example.org";
}

// A log line's "msg=..." part as the logger writes it.
inline std::string msgField(std::string_view msg) {
    std::string out = "msg=";
    logging::appendQuoted(out, msg);
    return out;
}

class MailTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name :
             {"TEST_SMTP_PORT", "TEST_SMTP_PLAIN_PORT", "TEST_SMTP_PASSWORD", "TEST_SMTP_MAILDIR", "SSL_CERT_FILE"})
            if (env(name).empty()) GTEST_FAIL() << name << " is not set: run the tests through scripts/test.sh";
        testsupport::TestLog::get().mark();
    }

    void TearDown() override {
        const std::string password = env("TEST_SMTP_PASSWORD");
        if (!password.empty()) {
            EXPECT_EQ(log().find(password), std::string::npos) << "the password was logged:\n" << log();
        }
    }

    // What this test has logged so far.
    std::string log() const { return testsupport::TestLog::get().sinceMark(); }

    // The settings of the STARTTLS test server.
    static mail::MailConfig serverConfig() {
        mail::MailConfig c;
        c.from = "velund-mail-" + std::to_string(::getpid()) + "@localhost";
        c.password = env("TEST_SMTP_PASSWORD");
        c.host = "localhost";
        c.port = env("TEST_SMTP_PORT");
        c.group = "Morvarunde";
        c.portalUrl = "http://portal.test/login";
        c.dummy = "dummy@example.org";
        return c;
    }

    // The saved message for a recipient, read and decoded by the shared
    // mail reader.
    static std::optional<testsupport::ReceivedMail> savedMail(const std::string& recipient) {
        for (const auto& file : testsupport::savedMailFiles(env("TEST_SMTP_MAILDIR"))) {
            auto mail = testsupport::readReceivedMail(file);
            if (!mail) continue;
            for (const std::string& to : mail->envelopeTo)
                if (to == recipient) return mail;
        }
        return std::nullopt;
    }
};

}  // namespace mailtest
