// Creating, changing and deleting events: the stored rows, the mails to every
// member with an address and the redirect.

#include "admin/admin_fixture.h"

namespace admintest {
namespace {

// Each case of a table clears the database and calls seedMembers again, so adminId, memberId and
// cookie are refreshed per case and ids differ between cases.
class EventsTest : public AdminTest {
protected:
    // Two members with real addresses, one without (test mode) and one with
    // an empty address (never mailed).
    void seedMembers() {
        // Ada is the administrator whose session cookie every request in these tests carries.
        adminId = addUser("Ada", address("ada"), true);
        memberId = addUser("Bert", address("bert"));
        // Both address-less members still get registrations, which is why four "offen" rows are
        // expected but only two mails.
        addUser("Dummy", "Default");
        addUser("Leer", "");
        cookie = signIn(adminId);
    }

    // Already in the order newMails returns, since it sorts by recipient and "ada…" sorts before
    // "bert…".
    std::vector<std::string> everyAddress() const { return {address("ada"), address("bert")}; }

    int64_t adminId = 0, memberId = 0;
    std::string cookie;
};

// The inner text the handler mails on creation, tabs and line feeds included; wholeBody turns each
// line feed into "</br>" and appends the footer before comparing.
std::string createdText(const std::string& date, const std::string& title) {
    return "\n\t\t\t\t\t<h3>Eine neue Veranstaltung wurde geplant!</h3>"
           "\n\t\t\t\t\t<p>Hallo!<br><br>Es gibt Neuigkeiten:<br> <b>" +
           date + "</b>&nbsp;<b>" + title +
           "</b> <br><br>wurde soeben angelegt.</p>"
           "\n\t\t\t\t\t<p>Bitte logge dich ein, um Deine Teilnahme zu verwalten: "
           "<a href=\"http://portal.test/login\">http://portal.test/login</a></p>\n\t\t\t\t";
}

// alt and neu each arrive already formatted as "date&nbsp;title", with the title escaped.
std::string changedText(const std::string& alt, const std::string& neu) {
    return "\n\t\t\t\t\t<h3>Folgende Veranstaltung wurde geändert</h3>"
           "\n\t\t\t\t\t<p>Hallo!<br><br>Es gibt eine Änderung:<br><br>alt: " +
           alt + "<br><b>neu: " + neu + "</b></p>\n\t\t\t\t";
}

std::string deletedText(const std::string& date, const std::string& title) {
    return "\n\t\t\t\t\t<h3>Folgende Veranstaltung wurde gelöscht</h3>"
           "\n\t\t\t\t\t<p>Hallo!<br><br>Es gibt Neuigkeiten:<br> <b>" +
           date + "</b>&nbsp;<b>" + title + "</b> <br><br>wurde soeben gelöscht.</p>\n\t\t\t\t";
}

// Checks the sorted recipient list, then the full prefixed subject and the full body including
// footer for every mail, so any extra or missing text fails.
void expectMails(const std::vector<Mail>& mails, const std::vector<std::string>& to, const std::string& subject,
                 const std::string& inhalt, const std::string& label) {
    EXPECT_EQ(recipients(mails), to) << label;
    for (const Mail& m : mails) {
        EXPECT_EQ(m.subject, subjectLine(subject)) << label << " to " << m.to;
        EXPECT_EQ(m.body, wholeBody(inhalt)) << label << " to " << m.to;
    }
    // Python's strict parser reads each message as received without a defect.
    std::vector<std::filesystem::path> files;
    for (const Mail& m : mails) files.push_back(m.received.file);
    // All received files are checked in one run; status 0 means the parser found no defect in any
    // of them.
    const testsupport::MailCheck check = testsupport::checkWithPython(files);
    EXPECT_EQ(check.status, 0) << label << "\n" << check.output;
}

// One create request; termin is the form value, and stored is what the DATETIME column reads back
// as.
struct CreateCase {
    const char* name;
    const char* title;
    const char* termin;
    const char* stored;     // the stored DATETIME as RFC 3339
    const char* mailTitle;  // the title as the mail shows it; nullptr: no mail
};

// The second case shows that a termin with seconds is stored with them but sends no announcement
// at all.
const CreateCase kCreateCases[] = {
    {"date from the form, title with markup", "Sommerfest <b>&", "2026-05-01T18:00", "2026-05-01T18:00:00Z",
     "Sommerfest &lt;b&gt;&amp;"},
    {"date with seconds is stored but not announced", "Mit Sekunden", "2026-05-01T18:00:30", "2026-05-01T18:00:30Z",
     nullptr},
};

TEST_F(EventsTest, CreateStoresRegistersEveryoneAndMails) {
    for (const CreateCase& c : kCreateCases) {
        SCOPED_TRACE(c.name);
        // Clearing first makes MAX(id) the newly created event and keeps counts and mails to this
        // case alone.
        db_->clear();
        seedMembers();
        // Discards any mails still unread from the previous case, so only this request's mails are
        // checked.
        newMails();

        http::Response w = call(admin::handleAdminCreateEvent, "POST", "/admin/create-event",
                                formEncode({{"title", c.title}, {"termin", c.termin}}), cookie);

        const std::string id = value("SELECT MAX(id) FROM events");
        EXPECT_EQ(w.status(), 303u) << c.name;
        EXPECT_EQ(w.header("Location"), "/?event_id=" + id) << c.name;
        EXPECT_EQ(value("SELECT termin FROM events WHERE id = ?", {id}), c.stored) << c.name;
        EXPECT_EQ(value("SELECT title FROM events WHERE id = ?", {id}), c.title) << c.name;
        // Everyone is entered, also the members without an address.
        EXPECT_EQ(value("SELECT COUNT(*) FROM registrations WHERE event_id = ? AND status = 'offen'", {id}), "4")
            << c.name;
        std::vector<Mail> mails = newMails();
        if (!c.mailTitle) {
            EXPECT_TRUE(mails.empty()) << c.name;
            continue;
        }
        // The subject carries the raw posted title while the body shows it escaped; the date is
        // reformatted from "2026-05-01T18:00" to "01.05.2026 18:00".
        expectMails(mails, everyAddress(), std::string("Neue Veranstaltung: ") + c.title,
                    createdText("01.05.2026 18:00", c.mailTitle), c.name);
    }
}

// A group of forty: every member gets exactly one mail, none is lost while
// the queue runs only a few dialogues at a time.
TEST_F(EventsTest, CreateMailsALargeGroupCompletely) {
    // Ada plus thirty-nine members gives forty addresses, each expected exactly once.
    const int64_t adminId = addUser("Ada", address("ada"), true);
    std::vector<std::string> expected = {address("ada")};
    for (int i = 1; i < 40; ++i) {
        const std::string name = "Mitglied" + std::to_string(i);
        addUser(name, address(name));
        expected.push_back(address(name));
    }
    // Sorted as strings, as newMails sorts, so "Mitglied10" comes before "Mitglied2".
    std::sort(expected.begin(), expected.end());
    // Drops any earlier mails so only the announcement's recipients are compared.
    newMails();

    http::Response w = call(admin::handleAdminCreateEvent, "POST", "/admin/create-event",
                            formEncode({{"title", "Klassentreffen"}, {"termin", "2026-10-03T19:00"}}), signIn(adminId));

    EXPECT_EQ(w.status(), 303u);
    EXPECT_EQ(recipients(newMails()), expected);
}

// storedAfter is "termin title" as the CONCAT query at the check builds it; missing says whether
// the database error entries must be logged.
struct EditCase {
    const char* name;
    const char* eventId;  // {E}: the stored event
    const char* alt;      // date and title of the old state as mailed
    const char* neu;
    const char* storedAfter;
    bool missing;
};

// A leading-zero id still updates the event and is echoed unchanged in Location. For an unknown id
// nothing is updated, both states show "01.01.0001 00:00" with an empty title, and the mails still
// go out.
const EditCase kEditCases[] = {
    {"stored event", "{E}", "01.05.2026 18:00&nbsp;Sommerfest", "02.05.2026 19:30&nbsp;Herbst &lt;fest&gt;",
     "2026-05-02T19:30:00Z Herbst <fest>", false},
    {"id with leading zeros comes back as posted", "00{E}", "01.05.2026 18:00&nbsp;Sommerfest",
     "02.05.2026 19:30&nbsp;Herbst &lt;fest&gt;", "2026-05-02T19:30:00Z Herbst <fest>", false},
    {"missing event is still announced", "999999", "01.01.0001 00:00&nbsp;", "01.01.0001 00:00&nbsp;",
     "2026-05-01T18:00:00Z Sommerfest", true},
};

TEST_F(EventsTest, EditMailsOldAndNewState) {
    for (const EditCase& c : kEditCases) {
        SCOPED_TRACE(c.name);
        db_->clear();
        seedMembers();
        const int64_t eventId = addEvent("2026-05-01 18:00:00", "Sommerfest");
        const std::string id = subst(c.eventId, {{"{E}", std::to_string(eventId)}});
        newMails();
        // The log length before the call lets the checks below look only at entries written by
        // this request.
        const auto logBefore = logSinceStart().size();

        http::Response w =
            call(admin::handleAdminEditEvent, "POST", "/admin/edit-event",
                 formEncode({{"event_id", id}, {"title", "Herbst <fest>"}, {"termin", "2026-05-02T19:30"}}), cookie);

        EXPECT_EQ(w.status(), 303u) << c.name;
        EXPECT_EQ(w.header("Location"), "/?event_id=" + id) << c.name;
        // No WHERE is needed because the table was cleared and holds just the one event.
        EXPECT_EQ(value("SELECT CONCAT(DATE_FORMAT(termin, '%Y-%m-%dT%H:%i:%sZ'), ' ', title) FROM events"),
                  c.storedAfter)
            << c.name;
        // The subject carries the posted title, the body the stored ones.
        expectMails(newMails(), everyAddress(), "geänderte Veranstaltung: Herbst <fest>", changedText(c.alt, c.neu),
                    c.name);
        const std::string log = logSinceStart().substr(logBefore);
        // An unknown event must log both an ERROR "DB-Fehler" and an INFO "DB-FEHLER" entry; a
        // stored event must log neither.
        EXPECT_EQ(hasEntry(log, "ERROR", "DB-Fehler"), c.missing) << c.name << "\n" << log;
        EXPECT_EQ(hasEntry(log, "INFO", "DB-FEHLER"), c.missing) << c.name << "\n" << log;
    }
}

struct DeleteCase {
    const char* name;
    const char* method;
    const char* target;
    const char* body;
    bool deleted;
};

// The id is read from the query for GET and from the body for POST; an unknown id still redirects
// to "/" but deletes nothing and sends no mail.
const DeleteCase kDeleteCases[] = {
    {"GET with the id in the query", "GET", "/admin/delete-event?event_id={E}", "", true},
    {"POST with the id in the body", "POST", "/admin/delete-event", "event_id={E}", true},
    {"missing event", "GET", "/admin/delete-event?event_id=999999", "", false},
};

TEST_F(EventsTest, DeleteRemovesEventAndRegistrations) {
    for (const DeleteCase& c : kDeleteCases) {
        SCOPED_TRACE(c.name);
        db_->clear();
        seedMembers();
        const int64_t eventId = addEvent("2026-05-01 18:00:00", "Sommer & Sonne");
        const int64_t otherId = addEvent("2026-07-01 12:00:00", "Bleibt");
        registerFor(eventId, adminId, "zugesagt");
        registerFor(eventId, memberId, "offen");
        registerFor(otherId, memberId, "abgesagt");
        const std::vector<std::pair<std::string, std::string>> ids = {{"{E}", std::to_string(eventId)}};
        newMails();

        http::Response w =
            call(admin::handleAdminDeleteEvent, c.method, subst(c.target, ids), subst(c.body, ids), cookie);

        EXPECT_EQ(w.status(), 303u) << c.name;
        EXPECT_EQ(w.header("Location"), "/") << c.name;
        // Before the call there are two events and three registrations; deleting removes one event
        // and its two registrations, leaving 1 and 1.
        EXPECT_EQ(value("SELECT COUNT(*) FROM events"), c.deleted ? "1" : "2") << c.name;
        EXPECT_EQ(value("SELECT COUNT(*) FROM registrations"), c.deleted ? "1" : "3") << c.name;
        // The other event's registration survives in every case.
        EXPECT_EQ(value("SELECT COUNT(*) FROM registrations WHERE event_id = ?", {otherId}), "1") << c.name;
        std::vector<Mail> mails = newMails();
        if (!c.deleted) {
            EXPECT_TRUE(mails.empty()) << c.name;
            continue;
        }
        // Subject with the raw title, body with "&" escaped as "&amp;".
        expectMails(mails, everyAddress(), "gelöschte Veranstaltung: Sommer & Sonne",
                    deletedText("01.05.2026 18:00", "Sommer &amp; Sonne"), c.name);
    }
}

}  // namespace
}  // namespace admintest
