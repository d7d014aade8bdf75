#pragma once
// The administration handlers run against a database of their own and the
// test SMTP server. Members, events and sessions are stored directly; mails
// are read back from the server's mail directory. Only mails whose envelope
// sender is this process's own sender address count, so test programs that
// share the mail server do not see each other's mails.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "admin/handlers.h"
#include "context/app.h"
#include "base/civil_time.h"
#include "http/message.h"
#include "logging/logger.h"
#include "mail/mail.h"
#include "support/forms.h"
#include "support/received_mail.h"
#include "support/testdb.h"

namespace admintest {

using Handler = void (*)(context::App&, const http::Request&, http::Response&);
using testsupport::formEncode;
using testsupport::requiredEnv;

// A received mail as the test server saved it.
struct Mail {
    std::string to;
    std::string subject;  // decoded, without the blank after "Subject:"
    std::string body;     // decoded from quoted-printable
    testsupport::ReceivedMail received;  // headers and the message as it arrived
};

inline std::vector<std::string> recipients(const std::vector<Mail>& mails) {
    std::vector<std::string> out;
    for (const Mail& m : mails) out.push_back(m.to);
    return out;
}

inline std::string stripAngles(std::string s) {
    if (s.size() >= 2 && s.front() == '<' && s.back() == '>') return s.substr(1, s.size() - 2);
    return s;
}

// Line feeds become "</br>" on the way out, as mail delivery does.
inline std::string asSent(std::string text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("</br>") : std::string(1, c);
    return out;
}

// The sender address of this test program.
inline std::string testSender() { return "velund-admin-" + std::to_string(::getpid()) + "@localhost"; }

class AdminTest : public ::testing::Test {
protected:
    static inline testsupport::TestDatabase* db_ = nullptr;
    static inline std::string logPath_;

    static std::string sender() { return testSender(); }

    static void SetUpTestSuite() {
        logPath_ = (std::filesystem::temp_directory_path() / ("velund-admin-test-" + std::to_string(::getpid()) + ".log"))
                       .string();
        int fd = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
        logging::setDefault(std::make_unique<logging::Logger>(fd, logging::Level::Debug, true));
        db_ = new testsupport::TestDatabase();
    }

    static void TearDownTestSuite() {
        delete db_;
        db_ = nullptr;
        std::filesystem::remove(logPath_);
    }

    void SetUp() override {
        db_->clear();
        app.settings.smtp = {"localhost", requiredEnv("TEST_SMTP_PORT"), sender(),
                             requiredEnv("TEST_SMTP_PASSWORD")};
        app.settings.AppDummymail = sender();
        // Members sign in again and again here; the login's mail limits have
        // tests of their own.
        app.settings.loginMailLimits = context::LoginMailLimits{0, 0, 0, 0};
        app.db = &db_->pool();
        app.mailQueue = &queue;
        app.portal.learn("portal.test");
        maildir = requiredEnv("TEST_SMTP_MAILDIR");
        seenMails = mailFiles();
        logStart = std::filesystem::exists(logPath_) ? std::filesystem::file_size(logPath_) : 0;
    }

    void TearDown() override { queue.drain(); }

    // Stored rows ------------------------------------------------------------

    int64_t addUser(const std::string& name, const std::string& email, bool admin = false) {
        auto res = db().exec("INSERT INTO users (name, email, is_admin) VALUES (?, ?, ?)",
                             {name, email, int64_t{admin}});
        EXPECT_TRUE(res.ok()) << (res.ok() ? "" : res.error().text);
        return res.ok() ? static_cast<int64_t>(res->lastInsertId) : 0;
    }

    // termin as the database takes it: "2026-05-01 18:00:00".
    int64_t addEvent(const std::string& termin, const std::string& title) {
        auto res = db().exec("INSERT INTO events (termin, title) VALUES (?, ?)", {termin, title});
        EXPECT_TRUE(res.ok()) << (res.ok() ? "" : res.error().text);
        return res.ok() ? static_cast<int64_t>(res->lastInsertId) : 0;
    }

    void registerFor(int64_t eventId, int64_t userId, const std::string& status) {
        auto res = db().exec("INSERT INTO registrations (event_id, user_id, status) VALUES (?, ?, ?)",
                             {eventId, userId, status});
        EXPECT_TRUE(res.ok()) << (res.ok() ? "" : res.error().text);
    }

    // A session row valid for an hour; returns the Cookie header that carries it.
    std::string signIn(int64_t userId) {
        char id[65];
        std::snprintf(id, sizeof id, "%064llx", static_cast<unsigned long long>(++sessionCounter * 7919 + userId));
        auto res = db().exec("INSERT INTO sessions (session_id, user_id, expires_at) VALUES (?, ?, ?)",
                             {std::string(id), userId, velund::minuteText(velund::localNow(3600))});
        EXPECT_TRUE(res.ok()) << (res.ok() ? "" : res.error().text);
        return std::string("session_token_127x0x0x1_5000=") + id;
    }

    // One value as text ("" for NULL or no row).
    std::string value(const std::string& sql, const std::vector<storage::Arg>& args = {}) {
        auto row = db().queryRow(sql, args);
        if (!row || row->isNull(0)) return "";
        auto text = row->text(0);
        return text ? *text : "";
    }

    // Every row of the four tables, for "nothing changed".
    std::string snapshot() { return db_->snapshot(); }

    // Requests -----------------------------------------------------------------

    http::Response call(Handler handler, const std::string& method, const std::string& target,
                        const std::string& body = "", const std::string& cookie = "") {
        http::BeastRequest req;
        req.method_string(method);
        req.target(target);
        req.version(11);
        req.set(http::beast_http::field::host, "portal.test");
        if (!cookie.empty()) req.set(http::beast_http::field::cookie, cookie);
        if (!body.empty()) {
            req.set(http::beast_http::field::content_type, "application/x-www-form-urlencoded");
            req.body() = body;
            req.prepare_payload();
        }
        http::Request r(std::move(req), "127.0.0.1:5000");
        http::Response w;
        handler(app, r, w);
        return w;
    }

    // Mails ------------------------------------------------------------------

    std::set<std::string> mailFiles() const {
        std::set<std::string> names;
        if (!std::filesystem::is_directory(maildir)) return names;
        for (const auto& entry : std::filesystem::directory_iterator(maildir)) {
            std::string name = entry.path().filename().string();
            if (!name.empty() && name[0] != '.') names.insert(name);
        }
        return names;
    }

    // Waits for every queued mail, then returns the mails of this process
    // that arrived since the test started (or since the last call), one per
    // recipient, ordered by recipient.
    std::vector<Mail> newMails() {
        queue.drain();
        std::vector<Mail> mails;
        std::set<std::string> now = mailFiles();
        for (const std::string& name : now) {
            if (seenMails.count(name)) continue;
            auto received = testsupport::readReceivedMail(std::filesystem::path(maildir) / name);
            if (!received || received->envelopeFrom != sender()) continue;
            for (const std::string& recipient : received->envelopeTo)
                mails.push_back(Mail{recipient, received->subject, received->body, *received});
        }
        seenMails = std::move(now);
        std::sort(mails.begin(), mails.end(), [](const Mail& a, const Mail& b) { return a.to < b.to; });
        return mails;
    }

    // The log written since the test started.
    std::string logSinceStart() const {
        std::ifstream in(logPath_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(logStart));
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Whether the log holds an entry of that level and message.
    static bool hasEntry(const std::string& log, const std::string& level, const std::string& msg) {
        std::istringstream lines(log);
        std::string line;
        while (std::getline(lines, line))
            if (line.find("level=" + level + " ") != std::string::npos &&
                (line.find("msg=" + msg + " ") != std::string::npos || line.ends_with("msg=" + msg)))
                return true;
        return false;
    }

    // An address at the test server that belongs to this process alone.
    static std::string address(const std::string& local) {
        return local + "." + std::to_string(::getpid()) + "@localhost";
    }

    storage::Pool& db() { return db_->pool(); }

    // The queue goes first on destruction, while the App its tasks use
    // still exists.
    context::App app;
    mail::MailQueue queue{4};
    std::string maildir;
    std::set<std::string> seenMails;
    uintmax_t logStart = 0;
    uint64_t sessionCounter = 0;
};

// Replaces each placeholder ("{E}") of a case's text by its value.
inline std::string subst(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [key, val] : values)
        for (size_t pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos + val.size()))
            text.replace(pos, key.size(), val);
    return text;
}

// The group prefix and the start of the footer that mail delivery adds.
inline std::string subjectLine(const std::string& betreff) { return "[Morvarunde] " + betreff; }
inline std::string bodyStart(const std::string& inhalt) {
    return asSent(inhalt) + "</br></br> Du erhälst diese E-Mail, weil Du Mitglied in unserer Gruppe Morvarunde bist.";
}
// The whole decoded body: the text, then the footer to its last "</a>".
inline std::string wholeBody(const std::string& inhalt) {
    const std::string s = testSender();
    return bodyStart(inhalt) +
           "</br></br>Portalseite im Internet: <a href=\"http://portal.test/login\">http://portal.test/login</a>"
           "</br>Für Fragen wende Dich bitte an: <a href='mailto:" + s + "?subject=Frage zur Registrierung'>" + s +
           "</a>";
}

}  // namespace admintest
