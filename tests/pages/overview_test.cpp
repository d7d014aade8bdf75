// The overview against a real database. The page is rendered with a small
// template that writes every field of the record on a line of its own, so
// the tests see exactly what a template would receive.

#include "pages/overview.h"
#include "pages/handlers.h"
#include "pages_fixture.h"

namespace pagestest {
namespace {

// The dump template writes each field as a "Key=value" line. Sections put every row in brackets
// with its parts split by "|". Flag sections print a marker ("ja", "shown", "admin") only when
// set, so nothing after "=" means a false flag or a section without rows. Values are escaped as
// for HTML.
const char* kDumpTemplate =
    "{{%AUTOESCAPE context=\"HTML\"}}"
    "EventTitle={{EventTitle}}\n"
    "UserID={{UserID}}\n"
    "UserName={{UserName}}\n"
    "IsAdmin={{#IsAdmin}}ja{{/IsAdmin}}\n"
    "Stats={{#Stats}}{{StatsKey}}={{StatsValue}};{{/Stats}}\n"
    "CurrentID={{CurrentID}}\n"
    "UserStatus={{UserStatus}}\n"
    "AppEmail={{AppEmail}}\n"
    "DummyEmail={{DummyEmail}}\n"
    "AppGruppe={{AppGruppe}}\n"
    "AppTitle={{AppTitle}}\n"
    "AllEvents={{#AllEvents}}[{{ID}}|{{Termin}}|{{Title}}|{{DateTime}}{{#IsCurrent}}|shown{{/IsCurrent}}]{{/"
    "AllEvents}}\n"
    "Guests={{#Guests}}[{{ID}}|{{Name}}|{{EMail}}|{{Status}}]{{/Guests}}\n"
    "Mitglieder={{#Mitglieder}}[{{ID}}|{{Name}}|{{EMail}}{{#MitgliedAdmin}}|admin{{/MitgliedAdmin}}]{{/Mitglieder}}\n";

// Splits the body into lines and each line at its first '=', so a value may itself hold '=':
// "Stats=ja=2;nein=1;offen=0;" gives key "Stats" and value "ja=2;nein=1;offen=0;". Lines without
// '=' are dropped, and a repeated key keeps its last value.
std::map<std::string, std::string> fields(const std::string& body) {
    std::map<std::string, std::string> out;
    std::istringstream in(body);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

std::string id(int64_t v) { return std::to_string(v); }

// "YYYY-MM-DD HH:MM", days from today at the given clock time.
std::string daysFromNow(int days, const char* clock = "18:30") {
    // localNow takes an offset in seconds, and the cast makes days times 86400 a long
    // multiplication: 3 days is 259200 seconds. Only the date of the result is used; the clock
    // text is put after it.
    const velund::CivilTime t = velund::localNow(static_cast<long>(days) * 86400);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %s", t.year, t.month, t.day, clock);
    return buf;
}

class OverviewTest : public OverviewTemplateTest {
protected:
    // The fixture writes this template as templates/index.html in the test's working folder, where
    // the handler reads it.
    OverviewTest() : OverviewTemplateTest(kDumpTemplate) {}

    // The overview as the member with this session sees it.
    std::map<std::string, std::string> view(const std::string& session, const std::string& target = "/") {
        // EXPECT rather than ASSERT, so a wrong status or header is reported and the body is still
        // parsed, letting the field checks report too.
        http::Response w = serve(pages::handleIndex, get(target, session));
        EXPECT_EQ(w.status(), 200u) << target << ": " << w.body();
        EXPECT_EQ(w.header("Content-Type"), "text/html; charset=utf-8") << target;
        return fields(w.body());
    }
};

// Three ways to be without a valid session: no cookie, an id that has no session row, and a row
// whose expiry lies two minutes in the past. Each one must end in 303 to /login.
TEST_F(OverviewTest, WithoutValidSessionRedirectsToLogin) {
    const int64_t anna = addUser("Anna", "anna@example.test");
    struct Case {
        const char* name;
        std::string session;
    } cases[] = {
        {"no cookie", ""},
        {"made-up id", std::string(64, 'f')},
        {"expired session", signIn(anna, -120)},
    };
    for (const Case& c : cases) {
        http::Response w = serve(pages::handleIndex, get("/", c.session));
        EXPECT_EQ(w.status(), 303u) << c.name;
        EXPECT_EQ(w.header("Location"), "/login") << c.name;
    }
    // The redirect is also written to the log.
    EXPECT_NE(log().find("Redirect /login"), std::string::npos);
}

TEST_F(OverviewTest, MemberSeesOfferedEventsCountsAndOwnAnswer) {
    const int64_t anna = addUser("Anna", "anna@example.test");
    const int64_t bert = addUser("Bert", "bert@example.test");
    const int64_t cleo = addUser("Cleo", "Default");
    const int64_t dora = addUser("Dora", "dora@example.test");
    // Created first but later in time, then a nearer one created afterwards:
    // the default is the one with the higher id, not the nearest date.
    const int64_t fern = addEvent("Sommerfest", "2099-06-07 18:30");
    const int64_t nah = addEvent("Stammtisch", daysFromNow(3, "19:05"));
    // An event thirty days back is not offered, so it is absent from AllEvents below.
    addEvent("Klassenfahrt damals", daysFromNow(-30));
    registerUser(nah, anna, "zugesagt");
    registerUser(nah, bert, "zugesagt");
    registerUser(nah, cleo, "abgesagt");
    registerUser(nah, dora, "vielleicht");  // stored as sent, counted nowhere
    registerUser(fern, anna, "abgesagt");

    auto page = view(signIn(anna));
    // The date three days ahead is computed again, as daysFromNow did, to build the two renderings
    // the page uses: Termin as "DD.MM.YYYY HH:MM Uhr" and DateTime as "YYYY-MM-DDTHH:MM". For the
    // far event, "2099-06-07 18:30" becomes "07.06.2099 18:30 Uhr" and "2099-06-07T18:30".
    const velund::CivilTime nahTag = velund::localNow(3 * 86400);
    char nahTermin[32], nahDateTime[32];
    std::snprintf(nahTermin, sizeof nahTermin, "%02d.%02d.%04d 19:05 Uhr", nahTag.day, nahTag.month, nahTag.year);
    std::snprintf(nahDateTime, sizeof nahDateTime, "%04d-%02d-%02dT19:05", nahTag.year, nahTag.month, nahTag.day);

    // The far event comes first although it is later in time: here the list follows creation
    // order. Only the current event carries "|shown".
    EXPECT_EQ(page["AllEvents"], "[" + id(fern) + "|07.06.2099 18:30 Uhr|Sommerfest|2099-06-07T18:30]" + "[" + id(nah) +
                                     "|" + nahTermin + "|Stammtisch|" + nahDateTime + "|shown]");
    EXPECT_EQ(page["CurrentID"], id(nah));
    EXPECT_EQ(page["EventTitle"], "Stammtisch");
    // UserStatus is Anna's answer to the current event only. Her "abgesagt" for the far event does
    // not show.
    EXPECT_EQ(page["UserStatus"], "zugesagt");
    // The counts trace as follows: Anna and Bert "zugesagt" give ja=2, and Cleo "abgesagt" gives
    // nein=1 although her address is "Default". Dora's "vielleicht" is not counted, and nobody
    // stored "offen".
    EXPECT_EQ(page["Stats"], "ja=2;nein=1;offen=0;");
    EXPECT_EQ(page["UserID"], id(anna));
    EXPECT_EQ(page["UserName"], "Anna");
    EXPECT_EQ(page["IsAdmin"], "");
    // A member without the administrator flag gets neither the guest list nor the member list.
    EXPECT_EQ(page["Guests"], "") << "members do not see who answered";
    EXPECT_EQ(page["Mitglieder"], "");
    // The sender address, dummy address and group name come from the settings the fixture's SetUp
    // writes. AppTitle is not among them.
    EXPECT_EQ(page["AppEmail"], "absender@example.test");
    EXPECT_EQ(page["DummyEmail"], "ohne-adresse@example.test");
    EXPECT_EQ(page["AppGruppe"], "Klasse 10b");
    EXPECT_EQ(page["AppTitle"], "Verwaltung");
}

// Guests holds everyone registered for the current event, by name, with the administrator's own
// "offen" row included. Mitglieder holds every user by name, Olaf too although he registered for
// nothing. Only Zora gets "|admin": Mia's flag is NULL, and Olaf's flag of 1 counts for nothing
// with the "Default" address. Stats: Anna gives ja=1, Zora gives offen=1, and Mia's "vielleicht"
// is not counted.
TEST_F(OverviewTest, AdministratorSeesRegisteredAndAllMembersByName) {
    const int64_t zora = addUser("Zora", "zora@example.test", 1);
    const int64_t anna = addUser("Anna", "anna@example.test");
    const int64_t mia = addUser("Mia", "Default", -1);  // flag NULL: no administrator
    // Stored as administrator by an older version, but without an own address.
    const int64_t olaf = addUser("Olaf", "Default", 1);
    const int64_t event = addEvent("Stammtisch", daysFromNow(5));
    registerUser(event, zora, "offen");
    registerUser(event, anna, "zugesagt");
    registerUser(event, mia, "vielleicht");

    auto page = view(signIn(zora));
    EXPECT_EQ(page["IsAdmin"], "ja");
    EXPECT_EQ(page["Guests"], "[" + id(anna) + "|Anna|anna@example.test|zugesagt][" + id(mia) +
                                  "|Mia|Default|vielleicht][" + id(zora) + "|Zora|zora@example.test|offen]");
    EXPECT_EQ(page["Mitglieder"], "[" + id(anna) + "|Anna|anna@example.test][" + id(mia) + "|Mia|Default][" + id(olaf) +
                                      "|Olaf|Default][" + id(zora) + "|Zora|zora@example.test|admin]");
    EXPECT_EQ(page["Stats"], "ja=1;nein=0;offen=1;");
}

// Such a member signs in with the dummy address and the date as code, so
// anybody who knows the name could; the stored flag grants nothing.
TEST_F(OverviewTest, AdministratorFlagWithoutOwnAddressShowsNoAdministration) {
    // Both spellings of "no own address" are tried: the literal "Default" and the configured dummy
    // address. The tables are emptied on each round, so the second round starts without the first
    // round's rows.
    for (const std::string email : {"Default", "ohne-adresse@example.test"}) {
        db_->clear();
        const int64_t ohne = addUser("Ohne", email, 1);
        const int64_t anna = addUser("Anna", "anna@example.test");
        const int64_t event = addEvent("Stammtisch", daysFromNow(5));
        registerUser(event, anna, "zugesagt");

        auto page = view(signIn(ohne));
        EXPECT_EQ(page["IsAdmin"], "") << email;
        EXPECT_EQ(page["Guests"], "") << email;
        EXPECT_EQ(page["Mitglieder"], "") << email;
    }
}

// An event three days in the past is not offered. With nothing offered, CurrentID renders as "0",
// the title and status are empty, and Stats still lists all three keys with zero.
TEST_F(OverviewTest, NothingOfferedGivesEmptyPageWithThreeZeroCounts) {
    const int64_t anna = addUser("Anna", "anna@example.test");
    addEvent("Längst vorbei", daysFromNow(-3));

    auto page = view(signIn(anna));
    EXPECT_EQ(page["AllEvents"], "");
    EXPECT_EQ(page["CurrentID"], "0");
    EXPECT_EQ(page["EventTitle"], "");
    EXPECT_EQ(page["UserStatus"], "");
    EXPECT_EQ(page["Stats"], "ja=0;nein=0;offen=0;");
    // The title and the member's status find no row; both are logged.
    const std::string entries = log();
    // Each search resumes one character after the previous hit, so every occurrence of the message
    // is counted once.
    size_t noRows = 0;
    for (size_t p = entries.find("sql: no rows in result set"); p != std::string::npos;
         p = entries.find("sql: no rows in result set", p + 1))
        ++noRows;
    // At least two: one for the title lookup and one for the member's status lookup.
    EXPECT_GE(noRows, 2u) << entries;
    EXPECT_NE(entries.find("msg=DB-Fehler"), std::string::npos) << entries;
}

// Events are offered only when they lie after the threshold of dayBefore(now), counted to the
// minute. The event exactly at the threshold is left out, and the one a minute later is in. Being
// the newest offered row, the later event is also the default current one.
TEST_F(OverviewTest, EventAtThresholdMinuteIsNotOfferedOneMinuteLaterIs) {
    // The threshold moves with the clock: when the minute turns while the
    // test runs, it is run again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Emptied on each attempt, so an attempt that was discarded leaves no events behind.
        db_->clear();
        const velund::CivilTime before = velund::localNow();
        const velund::CivilTime threshold = pages::dayBefore(before);
        const int64_t anna = addUser("Anna", "anna@example.test");
        const int64_t atThreshold = addEvent("Genau an der Grenze", velund::minuteText(threshold));
        // One minute later, computed by the database to carry across hours and days.
        auto later = db().queryRow("SELECT DATE_FORMAT(DATE_ADD(?, INTERVAL 1 MINUTE), '%Y-%m-%d %H:%i')",
                                   {velund::minuteText(threshold)});
        ASSERT_TRUE(later.ok());
        const int64_t justAfter = addEvent("Eine Minute später", *later->text(0));

        auto page = view(signIn(anna));
        // If the minute turned while the page was built, the threshold may have moved, so the
        // checks are skipped and the loop tries again.
        if (velund::minuteText(velund::localNow()) != velund::minuteText(before)) continue;
        EXPECT_EQ(page["AllEvents"].find("[" + id(atThreshold) + "|"), std::string::npos) << page["AllEvents"];
        EXPECT_NE(page["AllEvents"].find("[" + id(justAfter) + "|"), std::string::npos) << page["AllEvents"];
        EXPECT_EQ(page["CurrentID"], id(justAfter));
        return;
    }
    // Reached only when all three attempts hit a turn of the minute.
    FAIL() << "the minute changed during every attempt";
}

TEST_F(OverviewTest, EventIdIsReadLenientlyFromTheQueryStringOnly) {
    const int64_t anna = addUser("Anna", "anna@example.test");
    const int64_t past = addEvent("Abiball", daysFromNow(-400));
    const int64_t coming = addEvent("Stammtisch", daysFromNow(10));
    const int64_t latest = addEvent("Sommerfest", daysFromNow(20));
    registerUser(past, anna, "zugesagt");
    const std::string session = signIn(anna);

    // readLeadingInt reads event_id leniently. Leading blanks, tab and a plus sign are allowed,
    // and text after the digits is ignored. Unreadable or out-of-range text, or no event_id at
    // all, falls back to the newest offered event. A readable id without an event row ("-7") is
    // shown as it stands, with an empty title. A past event can be chosen by id. Only the first
    // event_id in the query string counts: the form body and the path are not looked at.
    struct Case {
        std::string name;
        RequestShape shape;
        std::string currentID;
        std::string title;
    } cases[] = {
        {"no event_id", get("/"), id(latest), "Sommerfest"},
        {"abc", get("/?event_id=abc"), id(latest), "Sommerfest"},
        {"empty", get("/?event_id="), id(latest), "Sommerfest"},
        {"digits then letters", get("/?event_id=" + id(coming) + "abc"), id(coming), "Stammtisch"},
        {"plus sign", get("/?event_id=%2B" + id(coming)), id(coming), "Stammtisch"},
        {"blanks and tab first", get("/?event_id=%20%09" + id(coming)), id(coming), "Stammtisch"},
        {"past event is shown", get("/?event_id=" + id(past)), id(past), "Abiball"},
        {"missing event", get("/?event_id=-7"), "-7", ""},
        {"beyond 64 bits", get("/?event_id=9223372036854775808"), id(latest), "Sommerfest"},
        {"sign only", get("/?event_id=-"), id(latest), "Sommerfest"},
        {"first value counts", get("/?event_id=" + id(coming) + "&event_id=" + id(past)), id(coming), "Stammtisch"},
        {"form body does not count", send("POST", "/", {{"event_id", id(coming)}}), id(latest), "Sommerfest"},
        {"other path shows the overview too", get("/foo?event_id=" + id(coming)), id(coming), "Stammtisch"},
    };
    for (Case& c : cases) {
        // The cases are built without a session, so each is given the signed-in one here. This is
        // why the loop takes the cases as non-const.
        c.shape.sessionId = session;
        http::Response w = serve(pages::handleIndex, c.shape);
        ASSERT_EQ(w.status(), 200u) << c.name << ": " << w.body();
        auto page = fields(w.body());
        EXPECT_EQ(page["CurrentID"], c.currentID) << c.name;
        EXPECT_EQ(page["EventTitle"], c.title) << c.name;
    }
    // The past event keeps its counts and the member's answer.
    auto page = view(session, "/?event_id=" + id(past));
    EXPECT_EQ(page["UserStatus"], "zugesagt");
    EXPECT_EQ(page["Stats"], "ja=1;nein=0;offen=0;");
}

// Each case renames one table away for a single request. Without the events table, the page still
// renders with an empty event list. Without the registrations table, a member sees zero counts,
// but for the administrator the request ends in 401 with "DB-Fehler".
TEST_F(OverviewTest, BrokenTablesDegradeOrEndWithDbError) {
    const int64_t zora = addUser("Zora", "zora@example.test", 1);
    const int64_t anna = addUser("Anna", "anna@example.test");
    const int64_t event = addEvent("Stammtisch", daysFromNow(5));
    registerUser(event, anna, "zugesagt");

    struct Case {
        const char* name;
        const char* table;
        int64_t user;
        unsigned status;
        std::string body;  // expected exactly, or a line of the dump
    } cases[] = {
        {"events missing: page without events", "events", anna, 200, "AllEvents="},
        {"registrations missing: member still sees the page", "registrations", anna, 200, "Stats=ja=0;nein=0;offen=0;"},
        {"registrations missing: administrator gets 401", "registrations", zora, 401, "DB-Fehler\n"},
    };
    for (const Case& c : cases) {
        const std::string session = signIn(c.user);
        exec(std::string("RENAME TABLE ") + c.table + " TO weg");
        http::Response w = serve(pages::handleIndex, get("/", session));
        // The table is renamed back before any check, so later cases and tests see the full
        // schema.
        exec(std::string("RENAME TABLE weg TO ") + c.table);
        EXPECT_EQ(w.status(), c.status) << c.name;
        if (c.status == 200)
            EXPECT_NE(w.body().find(c.body + "\n"), std::string::npos) << c.name << ": " << w.body();
        else
            EXPECT_EQ(w.body(), c.body) << c.name;
    }
    // The error is logged with a trailing blank inside the quoted message.
    EXPECT_NE(log().find("msg=\"DB-Fehler \""), std::string::npos) << log();
}

// readLeadingInt skips blanks and tabs but not a newline, then takes at most one sign and reads
// digits up to the first non-digit. Some traces: " \t 7 8" gives 7 and "1e3" gives 1. It gives
// nullopt when no digit follows ("", "+", "+-1") or when the value leaves the int64 range by even
// one, as with INT64_MAX + 1.
TEST(OverviewReading, LeadingInteger) {
    struct Case {
        const char* text;
        std::optional<int64_t> want;
    } cases[] = {
        {"12", 12},
        {"12abc", 12},
        {"+12", 12},
        {"-12", -12},
        {" \t 7 8", 7},
        {"007", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"+-1", std::nullopt},
        {"\n1", std::nullopt},
        {"1e3", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(pages::readLeadingInt(c.text), c.want) << "\"" << c.text << "\"";
}

// dayBefore steps the calendar date back by one and keeps the hour and minute. The cases cross a
// month end, a leap February, a year end and the night of the spring clock change.
TEST(OverviewReading, DayBeforeKeepsClockTime) {
    struct Case {
        velund::CivilTime t;
        velund::CivilTime want;
    } cases[] = {
        {{2026, 6, 7, 18, 30}, {2026, 6, 6, 18, 30}},  {{2026, 3, 1, 0, 0}, {2026, 2, 28, 0, 0}},
        {{2028, 3, 1, 23, 59}, {2028, 2, 29, 23, 59}}, {{2027, 1, 1, 0, 5}, {2026, 12, 31, 0, 5}},
        {{2026, 3, 30, 2, 30}, {2026, 3, 29, 2, 30}},  // across the spring change of clocks
    };
    // Compared as minute text, so only the fields that text shows are checked.
    for (const Case& c : cases)
        EXPECT_EQ(velund::minuteText(pages::dayBefore(c.t)), velund::minuteText(c.want)) << velund::minuteText(c.t);
}

}  // namespace
}  // namespace pagestest
