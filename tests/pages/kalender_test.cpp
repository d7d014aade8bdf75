// Calendar files against a real database, read back by a real parser: the
// one-event download, the personal feed with its secret, and the address
// renewal.

#include <algorithm>

#include "kalender_support.h"
#include "pages/handlers.h"
#include "pages/ical.h"

namespace pagestest {
namespace {

// "YYYY-MM-DD HH:MM", days from today at the given clock time.
std::string daysFromNow(int days, const char* clock = "18:30") {
    // days * 86400 is worked out in long, and only the year, month and day of the shifted local
    // time are kept; the clock text is appended as given, so daysFromNow(-30) names the date
    // thirty days back at 18:30.
    const velund::CivilTime t = velund::localNow(static_cast<long>(days) * 86400);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %s", t.year, t.month, t.day, clock);
    return buf;
}

// A session made in one zone is checked in others (UTC-5 to UTC+11): two
// days keep it valid in all of them.
constexpr long kLongSession = 48 * 3600;

class KalenderTest : public PagesDbTest {
protected:
    // The one-event download goes through handleKalender for the given session; an empty session
    // string is a visitor who is not signed in.
    http::Response ics(int64_t eventId, const std::string& session) {
        return serve(pages::handleKalender, get("/kalender.ics?event_id=" + std::to_string(eventId), session));
    }
    // No session is passed, so the secret in the path is all the feed handler has to go on.
    http::Response feed(const std::string& secret) {
        return serve(pages::handleKalenderFeed, get("/kalender/" + secret + ".ics"));
    }
    // The address is renewed by a POST carrying event_id 7, which only comes back in the redirect
    // to the overview's calendar anchor. The secret is then read from the database, so callers get
    // what is stored, not what a page shows.
    std::string renew(const std::string& session) {
        http::Response w =
            serve(pages::handleKalenderAdresse, send("POST", "/kalender-adresse", {{"event_id", "7"}}, session));
        EXPECT_EQ(w.status(), 303u) << w.body();
        EXPECT_EQ(w.header("Location"), "/?event_id=7&kalender=neu#kalender-abo");
        return secretOf(session);
    }
    // Sessions are joined to calendar_feeds through the user, so the secret belongs to the
    // session's member. An empty string means no row, i.e. no address made yet.
    std::string secretOf(const std::string& session) {
        auto row = db().queryRow(
            "SELECT f.feed_secret FROM calendar_feeds f JOIN sessions s ON s.user_id = f.user_id WHERE s.session_id = "
            "?",
            {session});
        return row ? *row->text(0) : "";
    }
};

TEST_F(KalenderTest, OneEventForSignedInMembersOnly) {
    const int64_t anna = addUser("Anna", "anna@example.test");
    const int64_t fest = addEvent("Sommerfest", "2031-06-07 18:30");
    const std::string session = signIn(anna);
    // An empty location means no Location header is expected. A null body means the body is not
    // compared; the 200 body is checked by the parser below. The made-up session has the length of
    // a real one but is unknown.
    struct Case {
        const char* name;
        std::string target, session;
        unsigned status;
        const char* location;
        const char* body;
    } cases[] = {
        {"no session", "/kalender.ics?event_id=" + std::to_string(fest), "", 303, "/login", ""},
        {"made-up session", "/kalender.ics?event_id=" + std::to_string(fest), std::string(64, 'e'), 303, "/login", ""},
        {"unknown event", "/kalender.ics?event_id=99999", session, 404, "", "Treffen nicht gefunden\n"},
        {"no event id", "/kalender.ics", session, 404, "", "Treffen nicht gefunden\n"},
        {"member", "/kalender.ics?event_id=" + std::to_string(fest), session, 200, "", nullptr},
    };
    for (const Case& c : cases) {
        http::Response w = serve(pages::handleKalender, get(c.target, c.session));
        EXPECT_EQ(w.status(), c.status) << c.name;
        EXPECT_EQ(w.header("Location"), c.location) << c.name;
        if (c.body) {
            EXPECT_EQ(w.body(), c.body) << c.name;
        }
    }
    http::Response w = ics(fest, session);
    EXPECT_EQ(w.header("Content-Type"), "text/calendar; charset=utf-8");
    EXPECT_EQ(w.header("Content-Disposition"), "attachment; filename=\"treffen-" + std::to_string(fest) + ".ics\"");
    // An empty result means every line ends in CR LF and stays within 75 octets.
    EXPECT_EQ(brokenLine(w.body()), "");
    const Parsed parsed = parseCalendar(w.body());
    EXPECT_EQ(parsed.problems, "") << w.body();
    // ASSERT stops the test here, so events[0] is never read from an empty list.
    ASSERT_EQ(parsed.events.size(), 1u) << w.body();
    const ParsedEvent& e = parsed.events[0];
    EXPECT_EQ(e.uid, "event-" + std::to_string(fest) + "@treffen.example.test");
    EXPECT_EQ(e.summary, "Sommerfest");
    EXPECT_EQ(e.url, "http://treffen.example.test/?event_id=" + std::to_string(fest));
    // An event that was never changed has SEQUENCE 0. The modified value is not fixed by the test,
    // so only its presence is checked.
    EXPECT_EQ(e.sequence, "0");
    EXPECT_NE(e.modified, "");
}

// Stored times are the group's wall-clock times. Whatever the server's zone,
// a calendar must put the meeting at the right instant, on both sides of a
// change of daylight saving time, with its end three hours later.
TEST_F(KalenderTest, RightInstantOnBothSidesOfDaylightSavingChanges) {
    // Berlin traced: 2027-03-27 18:30 is UTC+1, so 17:30Z; two days later it is UTC+2, so 16:30Z.
    // In the night of the change, 00:30 is 23:30Z and the end, three hours later, is 02:30Z, which
    // the clock shows as 04:30. Sydney moves the other way: 18:00 is 07:00Z at UTC+11, then 08:00Z
    // at UTC+10. An empty dtstartLine skips the exact-line check.
    struct Case {
        const char* tz;
        const char* termin;
        const char* start;  // UTC
        const char* end;
        const char* dtstartLine;
    } cases[] = {
        {"Europe/Berlin", "2027-03-27 18:30", "2027-03-27T17:30:00Z", "2027-03-27T20:30:00Z",
         "DTSTART;TZID=Europe/Berlin:20270327T183000"},
        {"Europe/Berlin", "2027-03-29 18:30", "2027-03-29T16:30:00Z", "2027-03-29T19:30:00Z",
         "DTSTART;TZID=Europe/Berlin:20270329T183000"},
        // The night of the change: three hours on the clock are only two.
        {"Europe/Berlin", "2027-03-28 00:30", "2027-03-27T23:30:00Z", "2027-03-28T02:30:00Z",
         "DTEND;TZID=Europe/Berlin:20270328T043000"},
        {"Europe/Berlin", "2027-10-30 18:30", "2027-10-30T16:30:00Z", "2027-10-30T19:30:00Z", ""},
        {"Europe/Berlin", "2027-11-01 18:30", "2027-11-01T17:30:00Z", "2027-11-01T20:30:00Z", ""},
        {":Europe/Berlin", "2027-07-01 12:00", "2027-07-01T10:00:00Z", "2027-07-01T13:00:00Z",
         "DTSTART;TZID=Europe/Berlin:20270701T120000"},
        {"America/New_York", "2027-03-13 12:00", "2027-03-13T17:00:00Z", "2027-03-13T20:00:00Z", ""},
        {"America/New_York", "2027-03-15 12:00", "2027-03-15T16:00:00Z", "2027-03-15T19:00:00Z", ""},
        {"Australia/Sydney", "2027-04-03 18:00", "2027-04-03T07:00:00Z", "2027-04-03T10:00:00Z", ""},
        {"Australia/Sydney", "2027-04-05 18:00", "2027-04-05T08:00:00Z", "2027-04-05T11:00:00Z", ""},
        // Without an IANA name the start is written as the UTC instant.
        {"CET-1CEST,M3.5.0,M10.5.0/3", "2027-03-27 18:30", "2027-03-27T17:30:00Z", "2027-03-27T20:30:00Z",
         "DTSTART:20270327T173000Z"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", "2027-03-29 18:30", "2027-03-29T16:30:00Z", "2027-03-29T19:30:00Z",
         "DTSTART:20270329T163000Z"},
    };
    const int64_t anna = addUser("Anna", "anna@example.test");
    // The long session stays valid while the process zone is switched between UTC-5 and UTC+11.
    const std::string session = signIn(anna, kLongSession);
    for (const Case& c : cases) {
        const std::string name = std::string(c.tz) + " " + c.termin;
        // The process zone and the group's zone are set to the same value, and only for this case.
        // Each case then adds its own event, so no two cases share one.
        ScopedZone zone(c.tz);
        app.settings.zone.tz = c.tz;
        const int64_t event = addEvent("Treffen", c.termin);
        http::Response w = ics(event, session);
        ASSERT_EQ(w.status(), 200u) << name << ": " << w.body();
        // A POSIX rule string is recognised by its comma. Only names without one must bring a
        // VTIMEZONE block; ':Europe/Berlin' has no comma and counts as named.
        const bool named = std::string(c.tz).find(',') == std::string::npos;
        EXPECT_EQ(w.body().find("BEGIN:VTIMEZONE") != std::string::npos, named) << name << "\n" << w.body();
        // The appended CR LF makes the match end at a line end, so a longer value with the same
        // beginning does not pass.
        if (*c.dtstartLine) {
            EXPECT_NE(w.body().find(std::string(c.dtstartLine) + "\r\n"), std::string::npos) << name << "\n"
                                                                                             << w.body();
        }
        const Parsed parsed = parseCalendar(w.body());
        EXPECT_EQ(parsed.problems, "") << name << "\n" << w.body();
        ASSERT_EQ(parsed.events.size(), 1u) << name;
        EXPECT_EQ(parsed.events[0].start, c.start) << name << "\n" << w.body();
        EXPECT_EQ(parsed.events[0].end, c.end) << name;
    }
}

TEST_F(KalenderTest, TextIsEscapedAndLongLinesFolded) {
    const int64_t anna = addUser("Anna", "anna@example.test");
    // The title holds a comma, a semicolon, a backslash and multi-byte characters, and is too long
    // for one 75-octet line.
    const std::string title =
        "Grillen, Bier; Spaß \\ am See – mit Übernachtung im Zelt für alle, die möchten äöüäöüäöü";
    const int64_t event = addEvent(title, "2031-06-07 18:30");
    http::Response w = ics(event, signIn(anna));
    EXPECT_EQ(brokenLine(w.body()), "") << w.body();
    // The comma becomes \, the semicolon \; and the backslash \\. The searched text lies within
    // the first 75 octets, before any fold.
    EXPECT_NE(w.body().find("SUMMARY:Grillen\\, Bier\\; Spaß \\\\ am See"), std::string::npos) << w.body();
    const Parsed parsed = parseCalendar(w.body());
    EXPECT_EQ(parsed.problems, "");
    ASSERT_EQ(parsed.events.size(), 1u);
    // The parser undoes escaping and folding, so the summary must equal the title exactly.
    EXPECT_EQ(parsed.events[0].summary, title);

    // Both a bare LF and CR LF become the two characters \n.
    EXPECT_EQ(pages::ical::escapeText("a\nb\r\nc,d;e\\f"), "a\\nb\\nc\\,d\\;e\\\\f");
    // A fold never splits a UTF-8 character.
    EXPECT_EQ(brokenLine(pages::ical::foldLine("X:" + std::string(300, 'a'))), "");
    const std::string umlauts = pages::ical::foldLine("SUMMARY:" + std::string(100, 'a') + "ääääääääääääääääääää");
    EXPECT_EQ(brokenLine(umlauts), "");
    // After each fold, the first byte of the continuation must not be a UTF-8 continuation byte,
    // one whose top two bits are 10 (masked with 0xC0 it equals 0x80).
    for (size_t pos = umlauts.find("\r\n "); pos != std::string::npos; pos = umlauts.find("\r\n ", pos + 1))
        EXPECT_NE(static_cast<unsigned char>(umlauts[pos + 3]) & 0xC0, 0x80u) << "split inside a character";
}

// Calendar programs replace their copy when SEQUENCE grows; it grows with
// every change of date or title, not with every download.
TEST_F(KalenderTest, ChangedDateOrTitleRaisesTheSequence) {
    const int64_t anna = addUser("Anna", "anna@example.test");
    const std::string session = signIn(anna);
    const int64_t event = addEvent("Stammtisch", "2031-06-07 18:30");
    // A download without events yields an empty ParsedEvent, so the comparisons below fail instead
    // of reading past the list.
    auto fetch = [&] {
        Parsed p = parseCalendar(ics(event, session).body());
        EXPECT_EQ(p.problems, "");
        return p.events.empty() ? ParsedEvent{} : p.events[0];
    };
    const ParsedEvent first = fetch();
    EXPECT_EQ(first.sequence, "0");
    // A second download of the unchanged event keeps 0.
    EXPECT_EQ(fetch().sequence, "0");
    // The date is changed straight in the table, not through a handler, and the next download
    // still shows SEQUENCE 1.
    exec("UPDATE events SET termin = '2031-06-08 19:00' WHERE id = ?", {event});
    const ParsedEvent moved = fetch();
    EXPECT_EQ(moved.sequence, "1");
    // The UID stays the same, so a calendar program replaces its copy instead of adding a second
    // one.
    EXPECT_EQ(moved.uid, first.uid);
    // The instant equals the stored clock time, which holds only while the group's zone has no
    // offset on that date.
    EXPECT_EQ(moved.start, "2031-06-08T19:00:00Z");
    exec("UPDATE events SET title = 'stammtisch' WHERE id = ?", {event});
    EXPECT_EQ(fetch().sequence, "2") << "a change of case is a change";
    EXPECT_EQ(fetch().sequence, "2");
}

TEST_F(KalenderTest, FeedListsExactlyTheComingEventsWithTheMembersAnswers) {
    const int64_t anna = addUser("Anna", "anna@example.test");
    const int64_t bert = addUser("Bert", "bert@example.test");
    // Although Anna said yes to it, the event thirty days back must not appear.
    const int64_t past = addEvent("Klassenfahrt damals", daysFromNow(-30));
    const int64_t ja = addEvent("Grillen", daysFromNow(5));
    const int64_t nein = addEvent("Wandern", daysFromNow(10));
    const int64_t offen = addEvent("Stammtisch", daysFromNow(15));
    const int64_t ohne = addEvent("Sommerfest", daysFromNow(20));
    registerUser(past, anna, "zugesagt");
    registerUser(ja, anna, "zugesagt");
    registerUser(nein, anna, "abgesagt");
    registerUser(offen, anna, "offen");
    registerUser(ohne, bert, "zugesagt");  // Bert's answer is not Anna's
    const std::string session = signIn(anna);
    const std::string secret = renew(session);
    // A fresh address has a 64-character secret.
    ASSERT_EQ(secret.size(), 64u);

    http::Response w = feed(secret);  // no session: the secret is the access
    ASSERT_EQ(w.status(), 200u) << w.body();
    EXPECT_EQ(w.header("Content-Type"), "text/calendar; charset=utf-8");
    Parsed parsed = parseCalendar(w.body());
    EXPECT_EQ(parsed.problems, "") << w.body();
    std::vector<std::string> summaries;
    for (const ParsedEvent& e : parsed.events) summaries.push_back(e.summary);
    // The events come in date order (5, 10, 15, 20 days ahead). Sommerfest has only Bert's answer,
    // so for Anna it shows as open.
    EXPECT_EQ(summaries, (std::vector<std::string>{"Grillen (✓ zugesagt)", "Wandern (✗ abgesagt)",
                                                   "Stammtisch (? offen)", "Sommerfest (? offen)"}));

    // A changed answer and a deleted event show at the next download.
    exec("UPDATE registrations SET status = 'zugesagt' WHERE event_id = ? AND user_id = ?", {offen, anna});
    // The same secret is used again below, so downloading does not change it.
    exec("DELETE FROM events WHERE id = ?", {nein});
    parsed = parseCalendar(feed(secret).body());
    summaries.clear();
    for (const ParsedEvent& e : parsed.events) summaries.push_back(e.summary);
    EXPECT_EQ(summaries,
              (std::vector<std::string>{"Grillen (✓ zugesagt)", "Stammtisch (✓ zugesagt)", "Sommerfest (? offen)"}));
}

TEST_F(KalenderTest, UnknownReplacedOrMalformedSecretsGetTheSame404) {
    const int64_t anna = addUser("Anna", "anna@example.test");
    const int64_t gone = addUser("Gone", "gone@example.test");
    addEvent("Grillen", daysFromNow(5));
    const std::string session = signIn(anna);
    const std::string old = renew(session);
    const std::string current = renew(session);
    ASSERT_NE(old, current);
    // Gone's secret is taken before the member is deleted, so it once was valid.
    const std::string goneSecret = renew(signIn(gone));
    exec("DELETE FROM users WHERE id = ?", {gone});
    std::string upper = current;
    // Secrets are lowercase hex, so the upper-case copy is a different string and must not match.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    // Every rejection shares one status and one body, so the response does not reveal why a secret
    // failed. "too short" drops the first character, leaving 63.
    struct Case {
        const char* name;
        std::string path;
        unsigned status;
    } cases[] = {
        {"current secret", "/kalender/" + current + ".ics", 200},
        {"current secret without .ics", "/kalender/" + current, 200},
        {"replaced secret", "/kalender/" + old + ".ics", 404},
        {"deleted member", "/kalender/" + goneSecret + ".ics", 404},
        {"made-up secret", "/kalender/" + std::string(64, '0') + ".ics", 404},
        {"upper case", "/kalender/" + upper + ".ics", 404},
        {"too short", "/kalender/" + current.substr(1) + ".ics", 404},
        {"quote in it", "/kalender/" + current.substr(1) + "'.ics", 404},
        {"empty", "/kalender/", 404},
    };
    for (const Case& c : cases) {
        http::Response w = serve(pages::handleKalenderFeed, get(c.path));
        EXPECT_EQ(w.status(), c.status) << c.name;
        if (c.status == 404) {
            EXPECT_EQ(w.body(), "Nicht gefunden\n") << c.name;
        }
    }
}

TEST_F(KalenderTest, NewAddressNeedsASessionAndAPost) {
    const int64_t anna = addUser("Anna", "anna@example.test");
    const std::string session = signIn(anna);
    // A POST without a session is sent to /login.
    http::Response w = serve(pages::handleKalenderAdresse, send("POST", "/kalender-adresse", {}, ""));
    EXPECT_EQ(w.header("Location"), "/login");
    // A GET with a session redirects to the same place as a POST, but creates nothing.
    w = serve(pages::handleKalenderAdresse, get("/kalender-adresse?event_id=3", session));
    EXPECT_EQ(w.status(), 303u);
    EXPECT_EQ(w.header("Location"), "/?event_id=3&kalender=neu#kalender-abo");
    EXPECT_EQ(secretOf(session), "") << "a followed link makes no address";
    const std::string first = renew(session);
    // The secret consists only of lowercase hex digits.
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
    // Each renewal yields a new secret.
    EXPECT_NE(renew(session), first);
}

// The secret is a credential: no log entry may carry it, neither from the
// handlers nor from the SQL log, whatever the level.
TEST_F(KalenderTest, SecretNeverInTheLog) {
    const int64_t anna = addUser("Anna", "anna@example.test", 1);
    const int64_t event = addEvent("Grillen", daysFromNow(5));
    const std::string session = signIn(anna);
    const std::string first = renew(session);
    const std::string secret = renew(session);
    // The secret is used on every path that touches it: the current feed, a replaced one, and the
    // one-event download.
    ASSERT_EQ(feed(secret).status(), 200u);
    ASSERT_EQ(feed(first).status(), 404u);
    ASSERT_EQ(ics(event, session).status(), 200u);
    // The template prints only the two addresses. ScopedCwd makes handleIndex find
    // templates/index.html in the temporary directory.
    TempDir dir;
    writeFile(dir.path() / "templates" / "index.html",
              "{{%AUTOESCAPE context=\"HTML\"}}{{KalenderHttps}}\n{{KalenderWebcal:none}}\n");
    {
        ScopedCwd cwd(dir.path());
        http::Response page = serve(pages::handleIndex, get("/", session));
        // The secret must reach the page in both addresses while staying out of the log.
        EXPECT_EQ(page.body(), "http://treffen.example.test/kalender/" + secret +
                                   ".ics\nwebcal://treffen.example.test/kalender/" + secret + ".ics\n");
    }
    const std::string text = log();
    // Finding feed_secret proves the SQL statements are logged, so the missing secret is not just
    // an empty log. Both the current and the replaced secret are checked.
    EXPECT_NE(text.find("feed_secret"), std::string::npos) << "the statements are logged";
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
    EXPECT_EQ(text.find(first), std::string::npos) << text;
}

}  // namespace
}  // namespace pagestest
