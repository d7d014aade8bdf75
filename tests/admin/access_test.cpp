// Every administration route refuses visitors without a session and members
// who are no administrators, and some answer certain methods before any
// check. None of these requests may change a row or send a mail.

#include "admin/admin_fixture.h"

namespace admintest {
namespace {

// Picks the cookie a request carries: none, the plain member's, or the administrator's.
enum class Who { Nobody, Member, Admin };

// One row of the table: the handler, the method it is called with, who calls it, and the status,
// Location header and body expected back.
struct AccessCase {
    const char* name;
    Handler handler;
    const char* method;
    Who who;
    // 200 also covers a handler that writes no status at all.
    unsigned status;
    // "{E}" is replaced by the event's ID before comparing. An empty string expects an empty
    // Location header.
    const char* location;
    const char* body;
};

// The body of every 403 reply in the table, including its line feed.
const char* const kDenied = "Nur für Administratoren\n";

// The GET rows by an administrator expect a redirect, not the form's work. The edit-event row with
// the lower-case "post" expects the same 303 to "/" as its GET. add-user under GET answers 200
// even without a session.
const AccessCase kAccessCases[] = {
    {"create-event GET by admin", admin::handleAdminCreateEvent, "GET", Who::Admin, 303, "/", ""},
    {"create-event without session", admin::handleAdminCreateEvent, "POST", Who::Nobody, 303, "/login", ""},
    {"create-event by member", admin::handleAdminCreateEvent, "POST", Who::Member, 403, "", kDenied},
    {"edit-event GET by admin", admin::handleAdminEditEvent, "GET", Who::Admin, 303, "/", ""},
    {"edit-event lower-case post by admin", admin::handleAdminEditEvent, "post", Who::Admin, 303, "/", ""},
    {"edit-event without session", admin::handleAdminEditEvent, "POST", Who::Nobody, 303, "/login", ""},
    {"edit-event by member", admin::handleAdminEditEvent, "POST", Who::Member, 403, "", kDenied},
    {"delete-event without session", admin::handleAdminDeleteEvent, "GET", Who::Nobody, 303, "/login", ""},
    {"delete-event by member", admin::handleAdminDeleteEvent, "POST", Who::Member, 403, "", kDenied},
    {"add-user GET without session", admin::handleAdminAddUser, "GET", Who::Nobody, 200, "", ""},
    {"add-user GET by admin", admin::handleAdminAddUser, "GET", Who::Admin, 200, "", ""},
    {"add-user without session", admin::handleAdminAddUser, "POST", Who::Nobody, 303, "/login", ""},
    {"add-user by member", admin::handleAdminAddUser, "POST", Who::Member, 403, "", kDenied},
    {"edit-user GET without session", admin::handleAdminEditUser, "GET", Who::Nobody, 303, "/login", ""},
    {"edit-user GET by member", admin::handleAdminEditUser, "GET", Who::Member, 403, "", kDenied},
    {"edit-user GET by admin", admin::handleAdminEditUser, "GET", Who::Admin, 200, "", ""},
    {"edit-user by member", admin::handleAdminEditUser, "POST", Who::Member, 403, "", kDenied},
    {"delete-user without session", admin::handleAdminDeleteUser, "GET", Who::Nobody, 303, "/login", ""},
    {"delete-user by member", admin::handleAdminDeleteUser, "GET", Who::Member, 403, "", kDenied},
    {"participant list without session", admin::handleAdminTeilnehmerliste, "GET", Who::Nobody, 303, "/login", ""},
    {"participant list by member", admin::handleAdminTeilnehmerliste, "GET", Who::Member, 403, "", kDenied},
    {"reminder without session", admin::handleAdminErinnern, "POST", Who::Nobody, 303, "/login", ""},
    {"reminder by member", admin::handleAdminErinnern, "POST", Who::Member, 403, "", kDenied},
    {"reminder GET by admin", admin::handleAdminErinnern, "GET", Who::Admin, 303, "/?event_id={E}", ""},
    {"participant CSV without session", admin::handleAdminTeilnehmerlisteCsv, "GET", Who::Nobody, 303, "/login", ""},
    {"participant CSV by member", admin::handleAdminTeilnehmerlisteCsv, "GET", Who::Member, 403, "", kDenied},
    {"member CSV without session", admin::handleAdminMitgliederCsv, "GET", Who::Nobody, 303, "/login", ""},
    {"member CSV by member", admin::handleAdminMitgliederCsv, "GET", Who::Member, 403, "", kDenied},
};

TEST_F(AdminTest, RefusedRequestsChangeNothing) {
    // An administrator and a member, both registered for one event, give every handler stored rows
    // it could change.
    const int64_t adminId = addUser("Ada", address("ada"), true);
    const int64_t memberId = addUser("Bert", address("bert"));
    const int64_t eventId = addEvent("2026-05-01 18:00:00", "Sommerfest");
    registerFor(eventId, adminId, "offen");
    registerFor(eventId, memberId, "zugesagt");
    const std::string adminCookie = signIn(adminId);
    const std::string memberCookie = signIn(memberId);
    // Every field any of the handlers reads, aimed at the stored rows.
    const std::string fields = formEncode({{"event_id", std::to_string(eventId)},
                                           {"user_id", std::to_string(memberId)},
                                           {"title", "Geändert"},
                                           {"termin", "2026-06-01T10:00"},
                                           {"name", "Neu"},
                                           {"email", address("neu")},
                                           {"is_admin", "on"}});
    // The snapshot is taken after setup, so only the handlers' effects can differ from it.
    const std::string before = snapshot();
    // The result is dropped. Each later call in the loop is then checked only for mails sent after
    // this point.
    newMails();

    // All cases share the same rows and the one snapshot. A change made by one case also fails
    // every case after it.
    for (const AccessCase& c : kAccessCases) {
        SCOPED_TRACE(c.name);
        const std::string cookie = c.who == Who::Admin ? adminCookie : c.who == Who::Member ? memberCookie : "";
        // Only POST and the lower-case "post" carry the fields as a form body. Every other method
        // gets them in the query of /admin/x.
        const bool post = std::string(c.method) == "POST" || std::string(c.method) == "post";
        http::Response w = post ? call(c.handler, c.method, "/admin/x", fields, cookie)
                                : call(c.handler, c.method, "/admin/x?" + fields, "", cookie);
        // A reply without a written status counts as 200, which the add-user and edit-user GET
        // rows rely on.
        const unsigned status = w.statusWritten() ? w.status() : 200;
        EXPECT_EQ(status, c.status) << c.name;
        // With event ID 1, "/?event_id={E}" becomes "/?event_id=1".
        EXPECT_EQ(w.header("Location"), subst(c.location, {{"{E}", std::to_string(eventId)}})) << c.name;
        EXPECT_EQ(w.body(), c.body) << c.name;
        // The whole database snapshot is compared, so a refused request may not touch any row.
        EXPECT_EQ(snapshot(), before) << c.name;
        EXPECT_TRUE(newMails().empty()) << c.name;
    }
}

}  // namespace
}  // namespace admintest
