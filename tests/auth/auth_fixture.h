#pragma once
// Sign-in handlers against a database of their own and the test SMTP
// server. Mails are read back from the server's mail directory; only those
// sent with this process's own sender address count, so test programs that
// share the mail server do not see each other's mails.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "auth/attempts.h"
#include "auth/handlers.h"
#include "auth/session.h"
#include "base/civil_time.h"
#include "context/app.h"
#include "http/message.h"
#include "mail/mail.h"
#include "support/forms.h"
#include "support/handler_env.h"
#include "support/received_mail.h"

namespace authtest {

using testsupport::Fields;
using testsupport::formEncode;
using testsupport::requiredEnv;
using Headers = std::vector<std::pair<std::string, std::string>>;

inline const char* kPeer = "127.0.0.1:5000";
inline const char* kPeerCookie = "session_token_127x0x0x1_5000";

// A request as the server hands it to a handler. A POST carries the fields
// as a URL-encoded body; any other method carries them in the query string.
inline http::Request request(const std::string& method, const std::string& path, const Fields& fields = {},
                             const Headers& headers = {}, const std::string& peer = kPeer) {
    http::BeastRequest req;
    req.method_string(method);
    req.version(11);
    req.set(http::beast_http::field::host, "portal.test");
    std::string target = path;
    if (method == "POST") {
        req.set(http::beast_http::field::content_type, "application/x-www-form-urlencoded");
        req.body() = formEncode(fields);
    } else if (!fields.empty()) {
        target += "?" + formEncode(fields);
    }
    req.target(target);
    for (const auto& [k, v] : headers) req.insert(k, v);
    req.prepare_payload();
    return http::Request(std::move(req), peer);
}

// A received mail as the test server saved it.
struct Mail {
    std::string to;
    std::string subject;  // decoded, without the blank after "Subject:"
    std::string body;     // decoded from quoted-printable
};

inline std::string describe(const std::vector<Mail>& mails) {
    std::string out;
    for (const auto& m : mails) out += "\n  to " + m.to + ": " + m.subject;
    return out.empty() ? " (none)" : out;
}

// Addresses unique to this process, so mails can be told apart.
inline std::string address(const std::string& local) {
    return local + "-" + std::to_string(::getpid()) + "@example.org";
}
inline std::string dummy() { return address("ohne-adresse"); }

class AuthTest : public testsupport::HandlerTest {
protected:
    AuthTest() : HandlerTest(2) {}

    static std::string sender() { return "velund-auth-" + std::to_string(::getpid()) + "@localhost"; }

    void SetUp() override {
        HandlerTest::SetUp();
        testsupport::setMailSettings(app, sender());
        auth::codeAttempts().clear();
        app.settings.AppGruppenname = "Klasse 10b";
        app.settings.AppDummymail = dummy();
    }

    // Stored rows ------------------------------------------------------------

    int64_t addUser(const std::string& name, const std::string& email, std::optional<int64_t> admin = 0) {
        storage::Arg flag;  // NULL unless given
        if (admin) flag = *admin;
        auto res = db().exec("INSERT INTO users (name, email, is_admin) VALUES (?, ?, ?)", {name, email, flag});
        EXPECT_TRUE(res.ok()) << (res.ok() ? "" : res.error().text);
        return res.ok() ? static_cast<int64_t>(res->lastInsertId) : 0;
    }

    void setCode(int64_t userId, const std::string& code, const std::string& expiry) {
        auto res = db().exec("UPDATE users SET otp_code = ?, otp_expiry = ? WHERE id = ?", {code, expiry, userId});
        EXPECT_TRUE(res.ok()) << (res.ok() ? "" : res.error().text);
    }

    int64_t addEvent(const std::string& termin, const std::string& title) {
        auto res = db().exec("INSERT INTO events (termin, title) VALUES (?, ?)", {termin, title});
        EXPECT_TRUE(res.ok()) << (res.ok() ? "" : res.error().text);
        return res.ok() ? static_cast<int64_t>(res->lastInsertId) : 0;
    }

    void addSession(const std::string& id, int64_t userId, const std::string& expiresAt) {
        auto res = db().exec("INSERT INTO sessions (session_id, user_id, expires_at) VALUES (?, ?, ?)",
                             {id, userId, expiresAt});
        EXPECT_TRUE(res.ok()) << (res.ok() ? "" : res.error().text);
    }

    // A fresh 64-character id, as the server would make one.
    static std::string newSessionID() {
        auto id = auth::generateSessionID();
        EXPECT_TRUE(id.ok());
        return id.ok() ? *id : std::string(64, '0');
    }

    // One text column of every row, in order.
    std::vector<std::string> column(const std::string& sql, const std::vector<storage::Arg>& args = {}) {
        std::vector<std::string> out;
        auto rows = db().query(sql, args);
        EXPECT_TRUE(rows.ok()) << sql << ": " << (rows.ok() ? "" : rows.error().text);
        if (!rows.ok()) return out;
        for (const auto& row : rows->rows) {
            if (row.isNull(0)) {
                out.push_back("NULL");
            } else {
                auto t = row.text(0);
                out.push_back(t.ok() ? *t : "?");
            }
        }
        return out;
    }

    int64_t count(const std::string& sql, const std::vector<storage::Arg>& args = {}) {
        auto row = db().queryRow(sql, args);
        EXPECT_TRUE(row.ok()) << sql;
        if (!row.ok()) return -1;
        auto n = row->integer(0);
        return n.ok() ? *n : -1;
    }

    // Requests ----------------------------------------------------------------

    http::Response run(void (*handler)(context::App&, const http::Request&, http::Response&), const http::Request& r) {
        http::Response w;
        handler(app, r, w);
        return w;
    }

    http::Response login(const std::string& name, const std::string& email, const Headers& headers = {}) {
        return run(auth::handleLogin, request("POST", "/login", {{"name", name}, {"email", email}}, headers));
    }

    http::Response verify(const std::string& name, const std::string& email, const std::string& code,
                          const std::string& method = "POST") {
        return run(auth::handleVerify, request(method, "/verify", {{"name", name}, {"email", email}, {"code", code}}));
    }

    // Mails -------------------------------------------------------------------

    // Mails of this process that arrived since the last call (or SetUp),
    // in the order the server saved them.
    std::vector<Mail> newMails() {
        std::vector<Mail> out;
        for (const testsupport::ReceivedMail& received : sent.fresh())
            if (!received.envelopeTo.empty())
                out.push_back(Mail{received.envelopeTo.front(), received.subject, received.body});
        return out;
    }

    // The code in a "Zugangscode" mail.
    static std::string codeIn(const Mail& m) {
        std::smatch match;
        if (std::regex_search(m.body, match, std::regex("lautet: <b>([^<]*)</b>"))) return match[1];
        return "";
    }

    // Signs a new member in through the login and returns the mailed code.
    std::string requestCode(const std::string& name, const std::string& email) {
        auto w = login(name, email);
        EXPECT_EQ(w.status(), 200u) << name << " " << email << ": " << w.body();
        auto mails = newMails();
        EXPECT_EQ(mails.size(), 1u) << describe(mails);
        return mails.empty() ? "" : codeIn(mails.back());
    }

    // Waits, when needed, until at least a few seconds of the current minute
    // remain, so a test that stores times relative to "now" and the handler
    // that compares them see the same minute.
    static void freshMinute() {
        while (velund::localNow().second >= 55) ::usleep(200 * 1000);
    }

    testsupport::SentMails sent{sender()};
};

}  // namespace authtest
