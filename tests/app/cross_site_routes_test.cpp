// Requests that a browser marks as coming from another site, sent to every
// route of the real route table with an administrator's session, against a
// real database and the test SMTP server. None of them may change a table or
// send a mail. The same requests from the server's own pages must still work,
// or the refusal would prove nothing.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/routes.h"
#include "base/civil_time.h"
#include "context/app.h"
#include "http/router.h"
#include "mail/mail.h"
#include "support/forms.h"
#include "support/handler_env.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Fields;
using testsupport::requiredEnv;

// Used as the Host of every request and as the host the portal learns. The own Origin is built
// from it, and the same-site foreign Origin is a subdomain of it.
const char* kHost = "portal.test";
// The one-time code stored for Bert and sent to /verify, so a verify request that got through
// would succeed.
const char* kCode = "12345678";

class CrossSiteRoutes : public testsupport::HandlerTest {
protected:
    CrossSiteRoutes() : HandlerTest(4) {}

    // The process id in the sender keeps this run's mails apart from those of other runs in the
    // same mail folder, and mailsSent counts only this sender.
    static std::string sender() { return "velund-fremd-" + std::to_string(::getpid()) + "@localhost"; }
    static std::string address(const std::string& local) {
        return local + "." + std::to_string(::getpid()) + "@localhost";
    }

    static void SetUpTestSuite() {
        // Templates and static files are found relative to the working
        // directory, as in production.
        fs::current_path(VELUND_SOURCE_DIR);
        HandlerTest::SetUpTestSuite();
    }

    void SetUp() override {
        HandlerTest::SetUp();
        // The mail settings and the dummy address both use the sender, so any mail the program
        // sends carries the envelope sender that mailsSent looks for.
        testsupport::setMailSettings(app, sender());
        app.settings.AppDummymail = sender();
        app.portal.learn(kHost);
        app::registerRoutes(router, app);
        maildir = requiredEnv("TEST_SMTP_MAILDIR");
    }

    // Fails the test on a database error. Because an ASSERT inside a helper only ends that helper,
    // the caller goes on.
    void exec(const std::string& sql, const std::vector<storage::Arg>& args = {}) {
        auto res = db().exec(sql, args);
        ASSERT_TRUE(res.ok()) << sql << ": " << (res.ok() ? "" : res.error().text);
    }

    // An administrator and a member, each signed in; an event both are
    // registered for; the member holds a valid one-time code.
    void seed() {
        db_->clear();
        // Set one hour ahead and used for the one-time code and both sessions, so all of them stay
        // valid during the test.
        const std::string expiry = velund::minuteText(velund::localNow(3600));
        exec("INSERT INTO users (id, name, email, is_admin) VALUES (1, 'Ada Admin', ?, 1)", {address("ada")});
        exec(
            "INSERT INTO users (id, name, email, is_admin, otp_code, otp_expiry) VALUES (2, 'Bert Mitglied', ?, 0, ?, "
            "?)",
            {address("bert"), std::string(kCode), expiry});
        exec("INSERT INTO events (id, termin, title) VALUES (10, '2031-05-01 18:00:00', 'Sommerfest')");
        // Ada said yes and Bert is open, so /update has a status to change.
        exec("INSERT INTO registrations (event_id, user_id, status) VALUES (10, 1, 'zugesagt'), (10, 2, 'offen')");
        // The tokens are 64 'a' and 64 'b'. send always signs in with the administrator's token.
        exec("INSERT INTO sessions (session_id, user_id, expires_at) VALUES (?, 1, ?), (?, 2, ?)",
             {adminSession, expiry, memberSession, expiry});
    }

    // Every row of the four tables.
    std::string snapshot() { return db_->snapshot(); }

    // Mails of this process that reached the test server so far.
    size_t mailsSent() {
        // Queued mails are sent first, so a mail caused by the last request is counted now and not
        // later.
        queue.drain();
        size_t n = 0;
        // Without the mail folder nothing was delivered, so the count is zero.
        if (!fs::is_directory(maildir)) return 0;
        const std::string from = "X-Envelope-From: <" + sender() + ">";
        for (const auto& entry : fs::directory_iterator(maildir)) {
            if (entry.path().filename().string().starts_with(".")) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::string first;
            std::getline(in, first);
            // A line ending in CR LF is trimmed so that the bare text is compared.
            if (!first.empty() && first.back() == '\r') first.pop_back();
            // The envelope line is accepted with or without angle brackets around the address.
            if (first == from || first == "X-Envelope-From: " + sender()) ++n;
        }
        return n;
    }

    http::Response send(const std::string& method, const std::string& path, const Fields& fields,
                        const Fields& headers) {
        http::BeastRequest req;
        req.method_string(method);
        req.version(11);
        req.set(http::beast_http::field::host, kHost);
        req.set(http::beast_http::field::cookie, "session_token_127x0x0x1_5000=" + adminSession);
        const std::string form = testsupport::formEncode(fields);
        if (method == "GET") {
            req.target(form.empty() ? path : path + "?" + form);
        } else {
            req.target(path);
            req.set(http::beast_http::field::content_type, "application/x-www-form-urlencoded");
            req.body() = form;
            req.prepare_payload();
        }
        // insert adds each header without replacing one of the same name set above.
        for (const auto& [name, value] : headers) req.insert(name, value);
        http::Request r(std::move(req), "127.0.0.1:5000");
        http::Response w;
        router.serve(r, w);
        return w;
    }

    const std::string adminSession = std::string(64, 'a');
    const std::string memberSession = std::string(64, 'b');
    http::Router router;
    std::string maildir;
};

// One route under test, with the fields its form sends.
struct Route {
    const char* path;
    Fields fields;
    bool guarded;           // refuses requests from other sites
    const char* ownMethod;  // how the server's own pages send it
};

TEST_F(CrossSiteRoutes, NoRouteChangesStateForAnotherSite) {
    const std::string bert = address("bert");
    // Read-only pages and downloads are not guarded. Every other route is guarded, including
    // /logout and /admin/delete-user, which the own pages call with GET.
    const std::vector<Route> routes = {
        {"/", {{"event_id", "10"}}, false, "GET"},
        {"/login", {{"name", "Bert Mitglied"}, {"email", bert}}, true, "POST"},
        {"/verify", {{"name", "Bert Mitglied"}, {"email", bert}, {"code", kCode}}, true, "POST"},
        {"/logout", {}, true, "GET"},
        {"/update", {{"event_id", "10"}, {"status", "abgesagt"}}, true, "POST"},
        {"/admin/create-event", {{"title", "Fremdes Fest"}, {"termin", "2031-06-01T18:00"}}, true, "POST"},
        {"/admin/edit-event",
         {{"event_id", "10"}, {"title", "Umbenannt"}, {"termin", "2031-06-02T18:00"}},
         true,
         "POST"},
        {"/admin/delete-event", {{"event_id", "10"}}, true, "POST"},
        {"/admin/add-user",
         {{"event_id", "10"}, {"name", "Fremder Gast"}, {"email", address("gast")}, {"is_admin", "1"}},
         true,
         "POST"},
        {"/admin/edit-user",
         {{"user_id", "2"}, {"event_id", "10"}, {"name", "Bert Umbenannt"}, {"email", bert}, {"is_admin", "on"}},
         true,
         "POST"},
        {"/admin/delete-user", {{"user_id", "2"}, {"event_id", "10"}}, true, "GET"},
        {"/admin/teilnehmerliste", {{"event_id", "10"}}, false, "GET"},
        {"/admin/erinnern", {{"event_id", "10"}}, true, "POST"},
        {"/kalender-adresse", {{"event_id", "10"}}, true, "POST"},
        {"/kalender.ics", {{"event_id", "10"}}, false, "GET"},
        {"/static/style.css", {}, false, "GET"},
    };
    // Four ways a request shows a foreign origin: the browser's cross-site mark, a same-site mark
    // coming from a subdomain, a foreign Origin without any mark, and the Origin "null".
    const std::vector<std::pair<const char*, Fields>> foreign = {
        {"Sec-Fetch-Site: cross-site", {{"Sec-Fetch-Site", "cross-site"}}},
        {"Sec-Fetch-Site: same-site", {{"Sec-Fetch-Site", "same-site"}, {"Origin", "https://boese.portal.test"}}},
        {"foreign Origin", {{"Origin", "https://boese.example"}}},
        {"Origin null", {{"Origin", "null"}}},
    };
    // The marks of a request from the portal's own page, used to show that guarded routes really
    // do their work.
    const Fields own = {{"Sec-Fetch-Site", "same-origin"}, {"Origin", std::string("http://") + kHost}};

    int requests = 0, changedRoutes = 0;
    for (const Route& route : routes) {
        // The route must exist as written. The style sheet is matched by its prefix "/static/".
        ASSERT_EQ(router.match(route.path), route.path == std::string("/static/style.css") ? "/static/" : route.path)
            << route.path << " is not in the route table";
        // Fresh tables for each route, so every route's check starts from the same state.
        seed();
        const std::string before = snapshot();
        const size_t mailsBefore = mailsSent();
        bool changed = false;
        for (const auto& [what, headers] : foreign) {
            // Each header set is sent as GET and as POST: 4 × 2 = 8 requests per route, 128 for
            // the 16 routes.
            for (const char* method : {"GET", "POST"}) {
                const std::string c = std::string(method) + " " + route.path + " with " + what;
                http::Response w = send(method, route.path, route.fields, headers);
                ++requests;
                // The sign-in page itself may be opened from anywhere, e.g. a mail.
                const bool refused =
                    route.guarded && !(route.path == std::string("/login") && method == std::string("GET"));
                // Guarded routes answer with the fixed plain-text refusal. Unguarded ones may
                // answer anything but 403, yet they still must change nothing.
                if (refused) {
                    EXPECT_EQ(w.status(), 403u) << c;
                    EXPECT_EQ(w.body(), "Anfrage von fremder Seite abgelehnt\n") << c;
                    EXPECT_EQ(w.header("Content-Type"), "text/plain; charset=utf-8") << c;
                } else {
                    EXPECT_NE(w.status(), 403u) << c << ": " << w.body();
                }
                // Each single request is compared with the state before the route's first request,
                // so a change by any one of the eight is caught.
                const std::string after = snapshot();
                const size_t mailsAfter = mailsSent();
                EXPECT_EQ(after, before) << c << " changed the tables";
                EXPECT_EQ(mailsAfter, mailsBefore) << c << " sent mail";
                changed = changed || after != before || mailsAfter != mailsBefore;
            }
        }
        // Adds 1 for a route where any of its eight requests changed a table or sent mail.
        changedRoutes += changed;

        if (route.guarded) {
            // The same request from the portal's own page does its work.
            http::Response w = send(route.ownMethod, route.path, route.fields, own);
            EXPECT_NE(w.status(), 403u) << route.path << " from the own site: " << w.body();
            // The own request follows the eight foreign ones and is compared with the same earlier
            // state. Since those changed nothing, any difference here is the work of this request.
            EXPECT_TRUE(snapshot() != before || mailsSent() != mailsBefore)
                << route.path << " from the own site changed nothing, so the refusal above proves nothing";
        }
    }
    // The totals are printed for the test log; the test fails only through the checks.
    std::cout << "cross-site: " << requests << " requests to " << routes.size()
              << " routes, routes that changed state: " << changedRoutes << "\n";
    EXPECT_EQ(changedRoutes, 0);
}

// The downloads change nothing, but they hand out addresses: another site
// must not make an administrator's browser fetch them.
TEST_F(CrossSiteRoutes, DownloadsAreRefusedToOtherSites) {
    seed();
    // Here the Sec-Fetch-Site mark alone decides: same-origin is let through and cross-site is
    // refused.
    const Fields own = {{"Sec-Fetch-Site", "same-origin"}};
    const Fields foreign = {{"Sec-Fetch-Site", "cross-site"}};
    for (const char* path : {"/admin/teilnehmerliste.csv", "/admin/mitglieder.csv"}) {
        // Each download path must be a route of its own, not matched by a prefix.
        ASSERT_EQ(router.match(path), path);
        http::Response w = send("GET", path, {{"event_id", "10"}}, foreign);
        EXPECT_EQ(w.status(), 403u) << path;
        EXPECT_EQ(w.body(), "Anfrage von fremder Seite abgelehnt\n") << path;
        w = send("GET", path, {{"event_id", "10"}}, own);
        EXPECT_EQ(w.status(), 200u) << path << ": " << w.body();
        EXPECT_EQ(w.header("Content-Type"), "text/csv; charset=utf-8") << path;
    }
}

}  // namespace
