// The member's own answer against a real database.

#include "pages/handlers.h"
#include "pages_fixture.h"

namespace pagestest {
namespace {

// The fixture adds a reader for the registrations stored for one user.
class UpdateTest : public PagesDbTest {
protected:
    // The stored statuses of the user, "event:status" in event order.
    std::string registrations(int64_t userId) {
        // Sorted by event id and joined as "event:status" with commas, such as "42:zugesagt". It
        // returns an empty string when the user has no rows, and also after a failed query has
        // been reported.
        auto rows =
            db().query("SELECT event_id, status FROM registrations WHERE user_id = ? ORDER BY event_id", {userId});
        EXPECT_TRUE(rows.ok());
        std::string out;
        if (!rows.ok()) return out;
        for (const auto& row : rows->rows) {
            if (!out.empty()) out += ",";
            out += std::to_string(*row.integer(0)) + ":" + *row.text(1);
        }
        return out;
    }
};

// All steps use one session and look at a single row. The first request creates it and every later
// one overwrites its status instead of adding a row. The status and event id are taken from a POST
// or PUT body or from a GET query string. Each answer is a 303 back to the overview of that event.
TEST_F(UpdateTest, InsertsThenChangesTheSameRegistration) {
    const int64_t anna = addUser("Anna", "anna@example.test");
    const int64_t event = addEvent("Stammtisch", "2099-01-01 19:00");
    const std::string session = signIn(anna);
    const std::string eventId = std::to_string(event);

    struct Step {
        const char* name;
        RequestShape shape;
        std::string stored;
    } steps[] = {
        {"POST form creates the row", send("POST", "/update", {{"event_id", eventId}, {"status", "zugesagt"}}),
         eventId + ":zugesagt"},
        {"GET with the query string changes it", get("/update?event_id=" + eventId + "&status=abgesagt"),
         eventId + ":abgesagt"},
        {"any other status is stored as sent",
         send("PUT", "/update", {{"event_id", eventId}, {"status", "vielleicht"}}), eventId + ":vielleicht"},
        {"back to open", send("POST", "/update", {{"event_id", eventId}, {"status", "offen"}}), eventId + ":offen"},
    };
    for (Step& s : steps) {
        s.shape.sessionId = session;
        http::Response w = serve(pages::handleUpdateTeilnahme, s.shape);
        EXPECT_EQ(w.status(), 303u) << s.name;
        EXPECT_EQ(w.header("Location"), "/?event_id=" + eventId) << s.name;
        EXPECT_EQ(registrations(anna), s.stored) << s.name;
    }
    // The update is logged with the event id under this key.
    EXPECT_NE(log().find("userTeilnahme.eventIT=" + eventId), std::string::npos) << log();
}

// Location repeats the received event_id text as it is, so "0042" stays "0042" while the database
// stores 42. Empty or non-numeric text stores nothing but still redirects. No event rows exist
// here, so the stored row does not depend on an event row.
TEST_F(UpdateTest, RedirectRepeatsTheReceivedEventIdText) {
    struct Case {
        const char* name;
        std::string eventId;
        std::string location;
        std::string stored;  // what the database made of it
    } cases[] = {
        {"plain id", "7", "/?event_id=7", "7:zugesagt"},
        {"leading zeros stay in the redirect", "0042", "/?event_id=0042", "42:zugesagt"},
        {"empty", "", "/?event_id=", ""},
        {"not a number", "abc", "/?event_id=abc", ""},
    };
    for (const Case& c : cases) {
        // Emptied on each case, so each registration check sees only that case's row.
        db_->clear();
        const int64_t user = addUser("Anna", "anna@example.test");
        const std::string s = signIn(user);
        http::Response w = serve(pages::handleUpdateTeilnahme,
                                 send("POST", "/update", {{"event_id", c.eventId}, {"status", "zugesagt"}}, s));
        EXPECT_EQ(w.status(), 303u) << c.name;
        EXPECT_EQ(w.header("Location"), c.location) << c.name;
        EXPECT_EQ(registrations(user), c.stored) << c.name;
    }
}

TEST_F(UpdateTest, WithoutSessionNothingIsStored) {
    const int64_t anna = addUser("Anna", "anna@example.test");
    const int64_t event = addEvent("Stammtisch", "2099-01-01 19:00");
    // The three requests use no session, an id with no session row, and a session that expired a
    // minute ago. Each one must redirect to /login.
    for (const std::string& session : {std::string(), std::string(64, '0'), signIn(anna, -60)}) {
        http::Response w =
            serve(pages::handleUpdateTeilnahme,
                  send("POST", "/update", {{"event_id", std::to_string(event)}, {"status", "zugesagt"}}, session));
        EXPECT_EQ(w.status(), 303u) << "session '" << session << "'";
        EXPECT_EQ(w.header("Location"), "/login") << "session '" << session << "'";
    }
    // None of the three requests may have stored a registration.
    EXPECT_EQ(registrations(anna), "");
}

}  // namespace
}  // namespace pagestest
