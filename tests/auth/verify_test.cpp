// Code verification against the real database: the two checks, the code's
// expiry minute, the newest-event entry and the session it ends with.

#include <regex>

#include "auth_fixture.h"

namespace authtest {
namespace {

using VerifyTest = AuthTest;

const std::string kBadCode = "Code falsch oder abgelaufen\n";
const std::string kNoMember = "Kombination aus Name und E-Mail nicht vorhanden\n";

// Each round empties the sessions table first, so the later check for exactly one session row (or
// none) refers to that case alone. The cases show the order of the two checks: "Anne" with Anna's
// right code gets kNoMember, not kBadCode. "Bert" with Bert's own code but Anna's address also
// gets kNoMember.
TEST_F(VerifyTest, ChecksNameAndAddressFirstThenTheCode) {
    freshMinute();
    // Expiry ten minutes ahead in the minute text the code rows hold, so every code set below
    // stays valid for all cases of this test.
    std::string valid = velund::minuteText(velund::localNow(600));
    int64_t anna = addUser("Anna", address("anna"), 1);
    int64_t bert = addUser("Bert", address("bert"));
    // Carl is stored with the address "Default". The last two cases show that both dummy() and a
    // typed "Default" find him.
    int64_t carl = addUser("Carl", "Default");
    setCode(anna, "01234567", valid);
    setCode(bert, "00000042", valid);
    setCode(carl, "20260424", valid);

    // signedIn 0 means no session row may exist. An empty logged means the log text is not
    // checked, apart from the code check below.
    struct Case {
        const char* label;
        std::string method, name, email, code;
        unsigned status;
        std::string body;  // for 303: empty
        int64_t signedIn;  // the member of the new session, 0 for none
        std::string logged;
    } cases[] = {
        {"right code", "POST", "Anna", address("anna"), "01234567", 303, "", anna, "msg=LoginHandler"},
        {"GET with the fields in the query string", "GET", "Anna", address("anna"), "01234567", 303, "", anna, ""},
        {"wrong code", "POST", "Anna", address("anna"), "01234568", 401, kBadCode, 0,
         "msg=handleVerify DB-Fehler=\"sql: no rows in result set\""},
        {"empty code", "POST", "Anna", address("anna"), "", 401, kBadCode, 0, ""},
        {"code of another member", "POST", "Anna", address("anna"), "00000042", 401, kBadCode, 0, ""},
        {"wrong name is found before the code", "POST", "Anne", address("anna"), "01234567", 401, kNoMember, 0,
         "msg=\"Kombination aus Name und E-Mail nicht vorhanden\" error=\"sql: no rows in result set\""},
        {"name of another member", "POST", "Bert", address("anna"), "00000042", 401, kNoMember, 0, ""},
        {"dummy address is looked up as Default", "POST", "Carl", dummy(), "20260424", 303, "", carl, ""},
        {"Default typed in is taken unchanged", "POST", "Carl", "Default", "20260424", 303, "", carl, ""},
    };
    for (const auto& c : cases) {
        db().exec("DELETE FROM sessions");
        markLog();
        auto w = verify(c.name, c.email, c.code, c.method);
        EXPECT_EQ(w.status(), c.status) << c.label;
        if (c.status == 303) {
            EXPECT_EQ(w.header("Location"), "/") << c.label;
            // rfind with start 0 can only match at the front, so this checks that Set-Cookie
            // begins with the peer cookie's name and "=".
            EXPECT_EQ(w.header("Set-Cookie").rfind(std::string(kPeerCookie) + "=", 0), 0u) << c.label;
        } else {
            // A refused request must give exactly the expected body and set no cookie.
            EXPECT_EQ(w.body(), c.body) << c.label;
            EXPECT_EQ(w.header("Set-Cookie"), "") << c.label;
        }
        auto sessions = column("SELECT user_id FROM sessions");
        if (c.signedIn) {
            // Exactly one session row, for the expected member. In "dummy address is looked up as
            // Default" that is Carl's id.
            EXPECT_EQ(sessions, std::vector<std::string>{std::to_string(c.signedIn)}) << c.label;
        } else {
            EXPECT_TRUE(sessions.empty()) << c.label;
        }
        std::string entries = log();
        if (!c.logged.empty()) {
            // Only a substring is searched, so other fields of the log entry may vary.
            EXPECT_NE(entries.find(c.logged), std::string::npos) << c.label << "\n" << entries;
        }
        // Searching for an empty string would always succeed at position 0, so the empty-code case
        // searches for a control byte that no code contains.
        EXPECT_EQ(entries.find(c.code.empty() ? "\x01" : c.code), std::string::npos) << c.label << ": code logged";
    }
}

// The cases show the rule. Expiry 600 or 60 seconds ahead is accepted, and expiry in the current
// minute (offset 0) or the one before is refused. A code is therefore valid only while its expiry
// minute lies strictly after the current one.
TEST_F(VerifyTest, CodeIsValidWhileItsExpiryMinuteLiesAhead) {
    freshMinute();
    struct Case {
        const char* label;
        long offsetSeconds;
        unsigned status;
    } cases[] = {
        {"requested just now", 600, 303},
        {"expires next minute", 60, 303},
        {"expires this minute", 0, 401},
        {"expired a minute ago", -60, 401},
    };
    int64_t anna = addUser("Anna", address("anna"));
    for (const auto& c : cases) {
        // Each round stores Anna's code again with that case's expiry before verifying it.
        setCode(anna, "01234567", velund::minuteText(velund::localNow(c.offsetSeconds)));
        EXPECT_EQ(verify("Anna", address("anna"), "01234567").status(), c.status) << c.label;
    }
}

// A successful verify does not use up the code. Both requests succeed, each gets its own cookie,
// and two session rows exist for Anna.
TEST_F(VerifyTest, SameCodeSignsInTwice) {
    int64_t anna = addUser("Anna", address("anna"));
    setCode(anna, "01234567", velund::minuteText(velund::localNow(600)));
    auto first = verify("Anna", address("anna"), "01234567");
    auto second = verify("Anna", address("anna"), "01234567");
    EXPECT_EQ(first.status(), 303u);
    EXPECT_EQ(second.status(), 303u);
    EXPECT_NE(first.header("Set-Cookie"), second.header("Set-Cookie"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE user_id = ?", {anna}), 2);
}

// A member who signs in gets an entry for the event with the highest id, whatever its termin. In
// the second case event 2 lies in 2001 but is the newest by id, so it gets "2:offen". An existing
// entry for that event keeps its status.
TEST_F(VerifyTest, EntryForTheNewestEvent) {
    struct Case {
        const char* label;
        std::vector<std::pair<std::string, std::string>> events;  // termin, title; ids ascend
        std::optional<std::pair<int, std::string>> existing;      // event number, status
        std::vector<std::string> after;                           // "event:status" of the member
    } cases[] = {
        {"no events: no entry", {}, std::nullopt, {}},
        // The future event gets its entry from the step for future events.
        {"newest is the last created, though it lies in the past",
         {{"2099-01-01 18:00", "Zukunft"}, {"2001-01-01 18:00", "Vergangen"}},
         std::nullopt,
         {"1:offen", "2:offen"}},
        {"an existing entry stays as it is",
         {{"2099-01-01 18:00", "Sommerfest"}},
         std::make_pair(1, std::string("zugesagt")),
         {"1:zugesagt"}},
        {"an entry for an older event does not count",
         {{"2099-01-01 18:00", "Alt"}, {"2099-02-01 18:00", "Neu"}},
         std::make_pair(1, std::string("abgesagt")),
         {"1:abgesagt", "2:offen"}},
    };
    for (const auto& c : cases) {
        // Clearing the database each round lets the event numbers in existing and after follow the
        // insertion order of the case.
        db_->clear();
        int64_t anna = addUser("Anna", address("anna"));
        setCode(anna, "01234567", velund::minuteText(velund::localNow(600)));
        for (const auto& [termin, title] : c.events) addEvent(termin, title);
        // The earlier entry is written directly in SQL, so the test sees whether sign-in leaves it
        // alone.
        if (c.existing)
            db().exec("INSERT INTO registrations (event_id, user_id, status) VALUES (?, ?, ?)",
                      {int64_t{c.existing->first}, anna, c.existing->second});
        EXPECT_EQ(verify("Anna", address("anna"), "01234567").status(), 303u) << c.label;
        // Rows come back as "event:status" sorted by event id, for example "1:zugesagt". The whole
        // vector is compared, so any extra entry fails the case.
        EXPECT_EQ(column("SELECT CONCAT(event_id, ':', status) FROM registrations WHERE user_id = ? ORDER BY event_id",
                         {anna}),
                  c.after)
            << c.label;
    }
}

// A member who joins after events were made is counted for each one still
// to come; past events and existing entries stay as they are.
TEST_F(VerifyTest, EntriesForEveryFutureEvent) {
    // soon lies an hour ahead and justGone two minutes back; both are formatted to the minute like
    // every termin.
    const std::string soon = velund::minuteText(velund::localNow(3600));
    const std::string justGone = velund::minuteText(velund::localNow(-120));
    struct Case {
        const char* label;
        std::vector<std::string> termine;                   // ids ascend from 1
        std::vector<std::pair<int, std::string>> existing;  // event number, status
        std::vector<std::string> after;                     // "event:status" of the member
    } cases[] = {
        {"several future events, one past",
         {"2001-01-01 18:00", "2099-01-01 18:00", soon, "2098-06-01 18:00"},
         {},
         {"2:offen", "3:offen", "4:offen"}},
        {"existing answers stay, missing ones are added",
         {"2099-01-01 18:00", "2099-02-01 18:00", "2099-03-01 18:00"},
         {{1, "zugesagt"}, {3, "abgesagt"}},
         {"1:zugesagt", "2:offen", "3:abgesagt"}},
        {"past events get nothing but the newest-event entry",
         {"2099-01-01 18:00", justGone, "2002-01-01 18:00"},
         {},
         {"1:offen", "3:offen"}},
        {"an event in the current minute is not in the future",
         {velund::minuteText(velund::localNow()), "2001-01-01 18:00"},
         {},
         {"2:offen"}},
    };
    for (const auto& c : cases) {
        db_->clear();
        int64_t anna = addUser("Anna", address("anna"));
        // Bert holds no code and never signs in; he shows that entries go only to Anna.
        int64_t bert = addUser("Bert", address("bert"));
        setCode(anna, "01234567", velund::minuteText(velund::localNow(600)));
        // Titles count from 1, matching the event numbers used in existing and after.
        for (size_t i = 0; i < c.termine.size(); ++i) addEvent(c.termine[i], "Treffen " + std::to_string(i + 1));
        for (const auto& [event, status] : c.existing)
            db().exec("INSERT INTO registrations (event_id, user_id, status) VALUES (?, ?, ?)",
                      {int64_t{event}, anna, status});
        // In the third case, event 1 (future) gets "offen" and event 3 (newest by id, in 2002)
        // gets "offen". Event 2, just gone, gets nothing, so the result is {"1:offen", "3:offen"}.
        EXPECT_EQ(verify("Anna", address("anna"), "01234567").status(), 303u) << c.label;
        EXPECT_EQ(column("SELECT CONCAT(event_id, ':', status) FROM registrations WHERE user_id = ? ORDER BY event_id",
                         {anna}),
                  c.after)
            << c.label;
        EXPECT_TRUE(column("SELECT event_id FROM registrations WHERE user_id = ?", {bert}).empty())
            << c.label << ": only the member who signed in is entered";
    }
}

// Carl and Dora both have the address "Default" and the same code. Verifying as Dora signs in
// Dora, but only one registration is written.
TEST_F(VerifyTest, MembersWithoutAddressShareTheDateCode) {
    std::string valid = velund::minuteText(velund::localNow(600));
    int64_t carl = addUser("Carl", "Default");
    int64_t dora = addUser("Dora", "Default");
    setCode(carl, "20260424", valid);
    setCode(dora, "20260424", valid);
    addEvent("2099-01-01 18:00", "Treffen");
    auto w = verify("Dora", dummy(), "20260424");
    EXPECT_EQ(w.status(), 303u);
    // The session is Dora's; the entry goes to whichever holder the code
    // query found first.
    EXPECT_EQ(column("SELECT user_id FROM sessions"), std::vector<std::string>{std::to_string(dora)});
    auto entries = column("SELECT user_id FROM registrations");
    ASSERT_EQ(entries.size(), 1u);
    // Either id is accepted, since which holder the code query returns first is not fixed by the
    // data.
    EXPECT_TRUE(entries[0] == std::to_string(carl) || entries[0] == std::to_string(dora)) << entries[0];
}

// The full path from requesting a code to a session that checkUser accepts. The code is not set by
// the test; it comes from requestCode.
TEST_F(VerifyTest, FromLoginToSession) {
    addEvent("2099-01-01 18:00", "Treffen");
    std::string code = requestCode("Anna", address("anna"));
    ASSERT_FALSE(code.empty());
    auto w = verify("Anna", address("anna"), code);
    ASSERT_EQ(w.status(), 303u) << w.body();
    std::smatch m;
    std::string cookie = w.header("Set-Cookie");
    // The cookie must have a name up to "=" and a value of exactly 64 lower-case hex characters,
    // followed by ";" and its attributes.
    ASSERT_TRUE(std::regex_search(cookie, m, std::regex("^([^=]+)=([0-9a-f]{64});"))) << cookie;
    // The name and value taken from Set-Cookie are sent back as a Cookie header, the way a browser
    // would.
    auto check =
        auth::checkUser(app, request("GET", "/", {}, {{"Cookie", std::string(m[1]) + "=" + std::string(m[2])}}));
    ASSERT_TRUE(check.ok()) << check.error().text;
    EXPECT_EQ(column("SELECT name FROM users WHERE id = ?", {check->userId}), std::vector<std::string>{"Anna"});
    // The one event gets one entry, with status "offen".
    EXPECT_EQ(column("SELECT status FROM registrations"), std::vector<std::string>{"offen"});
    std::string entries = log();
    // Neither the code nor the session id may appear anywhere in the log.
    EXPECT_EQ(entries.find(code), std::string::npos) << "code in the log";
    EXPECT_EQ(entries.find(std::string(m[2])), std::string::npos) << "session id in the log";
}

}  // namespace
}  // namespace authtest
