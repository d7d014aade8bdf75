#pragma once
// The administration handlers run against a database of their own and the
// test SMTP server. Members, events and sessions are stored directly; mails
// are read back from the server's mail directory. Only mails whose envelope
// sender is this process's own sender address count, so test programs that
// share the mail server do not see each other's mails.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "admin/handlers.h"
#include "base/civil_time.h"
#include "context/app.h"
#include "http/message.h"
#include "mail/mail.h"
#include "support/forms.h"
#include "support/handler_env.h"
#include "support/received_mail.h"

namespace admintest {

using Handler = void (*)(context::App&, const http::Request&, http::Response&);
using testsupport::formEncode;
using testsupport::requiredEnv;

// A received mail as the test server saved it.
struct Mail {
    std::string to;
    std::string subject;                 // decoded, without the blank after "Subject:"
    std::string body;                    // decoded from quoted-printable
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

class AdminTest : public testsupport::HandlerTest {
protected:
    AdminTest() : HandlerTest(4) {}

    static std::string sender() { return testSender(); }

    void SetUp() override {
        HandlerTest::SetUp();
        testsupport::setMailSettings(app, sender());
        app.settings.AppDummymail = sender();
        app.portal.learn("portal.test");
    }

    // Stored rows ------------------------------------------------------------

    int64_t addUser(const std::string& name, const std::string& email, bool admin = false) {
        auto res =
            db().exec("INSERT INTO users (name, email, is_admin) VALUES (?, ?, ?)", {name, email, int64_t{admin}});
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

    // Waits for every queued mail, then returns the mails of this process
    // that arrived since the test started (or since the last call), one per
    // recipient, ordered by recipient.
    std::vector<Mail> newMails() {
        queue.drain();
        std::vector<Mail> mails;
        for (testsupport::ReceivedMail& received : sent.fresh())
            for (const std::string& recipient : received.envelopeTo)
                mails.push_back(Mail{recipient, received.subject, received.body, received});
        std::sort(mails.begin(), mails.end(), [](const Mail& a, const Mail& b) { return a.to < b.to; });
        return mails;
    }

    // The log written since the test started.
    std::string logSinceStart() const { return log(); }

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

    testsupport::SentMails sent{sender()};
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
           "</br>Für Fragen wende Dich bitte an: <a href='mailto:" +
           s + "?subject=Frage zur Registrierung'>" + s + "</a>";
}

}  // namespace admintest
