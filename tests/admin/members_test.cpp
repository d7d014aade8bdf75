// Adding, changing and deleting members: stored rows, the mail to the member
// concerned and the redirect back to the event the administrator looked at.

#include "admin/admin_fixture.h"

namespace admintest {
namespace {

// seed stores Ada as administrator and Bea, one event both are registered for, and a session for
// each; cookie is Ada's.
class MembersTest : public AdminTest {
protected:
    void seed(bool beaIsAdmin = false) {
        adminId = addUser("Ada", address("ada"), true);
        beaId = addUser("Bea", address("bea"), beaIsAdmin);
        eventId = addEvent("2026-05-01 18:00:00", "Sommerfest");
        registerFor(eventId, adminId, "offen");
        registerFor(eventId, beaId, "zugesagt");
        cookie = signIn(adminId);
        // Bea's session is stored only so the delete tests can check that it is removed with her;
        // its cookie is not used.
        signIn(beaId);
        // Discards earlier mails so each case sees only its own request's mails.
        newMails();
    }

    // name|email|is_admin of the member with that name ("" when absent).
    std::string member(const std::string& name) {
        // Yields for example "Bea|bea.<pid>@localhost|0"; a NULL flag reads "NULL", and no
        // matching row gives "".
        return value("SELECT CONCAT(name, '|', email, '|', IFNULL(is_admin, 'NULL')) FROM users WHERE name = ?",
                     {name});
    }

    int64_t adminId = 0, beaId = 0, eventId = 0;
    std::string cookie;
};

// The start of the summary mailed when a member is added; by is the id of the administrator who
// did it.
std::string addedText(const std::string& name, const std::string& txtAdmin, int64_t by) {
    return "Es wurde folgender Datensatz angelegt:\n<table>\n<tr><td>Name</td><td>" + name +
           "</td></tr>\n<tr><td>Adminzugriff</td><td>" + txtAdmin +
           "</td></tr>\n</table>\n\nDie Eintragung wurde durchgeführt von der UserID " + std::to_string(by);
}

// One add request; usersAdded is how many rows the users table must gain.
struct AddCase {
    const char* name;
    const char* member;
    const char* email;    // {x}: address("x")
    const char* isAdmin;  // nullptr: field not sent
    const char* stored;   // the row of `member` afterwards
    const char* shown;    // name and flag in the mail; nullptr: no mail
    const char* txtAdmin;
    int usersAdded;
};

// Only "1" is mailed as "ja", although "on" also stores the flag. An existing name adds no row and
// keeps its stored address and flag, yet the summary still goes to the posted address. An empty
// address is stored but never mailed.
const AddCase kAddCases[] = {
    {"is_admin 1", "Neu <i>", "{neu}", "1", "Neu <i>|{neu}|1", "Neu &lt;i&gt;", "ja", 1},
    {"is_admin on", "Neu", "{neu}", "on", "Neu|{neu}|1", "Neu", "nein", 1},
    {"no is_admin", "Neu", "{neu}", nullptr, "Neu|{neu}|0", "Neu", "nein", 1},
    {"existing name keeps address and flag", "Bea", "{anders}", "1", "Bea|{bea}|0", "Bea", "ja", 0},
    {"empty address", "Ohne", "", "", "Ohne||0", nullptr, "", 1},
    // Without an own address the member signs in with a code anybody can
    // work out: never an administrator.
    {"without own address is_admin 1", "Ohne", "Default", "1", "Ohne|Default|0", nullptr, "", 1},
};

TEST_F(MembersTest, AddStoresMemberAndMailsSummary) {
    for (const AddCase& c : kAddCases) {
        SCOPED_TRACE(c.name);
        db_->clear();
        seed();
        // The same placeholders fill the posted address and the expected stored row, so both use
        // this process's own addresses.
        const std::vector<std::pair<std::string, std::string>> addresses = {
            {"{neu}", address("neu")}, {"{anders}", address("anders")}, {"{bea}", address("bea")}};
        const std::string email = subst(c.email, addresses);
        std::vector<std::pair<std::string, std::string>> fields = {
            {"name", c.member}, {"email", email}, {"event_id", "7"}};
        if (c.isAdmin) fields.push_back({"is_admin", c.isAdmin});

        http::Response w = call(admin::handleAdminAddUser, "POST", "/admin/add-user", formEncode(fields), cookie);

        EXPECT_EQ(w.status(), 303u) << c.name;
        EXPECT_EQ(w.header("Location"), "/?event_id=7") << c.name;
        EXPECT_EQ(member(c.member), subst(c.stored, addresses)) << c.name;
        // Two members come from seed, plus the case's new row if any.
        EXPECT_EQ(value("SELECT COUNT(*) FROM users"), std::to_string(2 + c.usersAdded)) << c.name;
        // A fresh code with ten minutes to run, also for an existing member.
        EXPECT_NE(value("SELECT otp_code FROM users WHERE name = ?", {c.member}), "") << c.name;
        // TIMESTAMPDIFF truncates to whole minutes, so a code set to expire in ten minutes reads
        // 10, or 9 or 8 once seconds have passed, and all three are accepted.
        const std::string minutesLeft =
            value("SELECT TIMESTAMPDIFF(MINUTE, NOW(), otp_expiry) FROM users WHERE name = ?", {c.member});
        EXPECT_TRUE(minutesLeft == "8" || minutesLeft == "9" || minutesLeft == "10") << c.name << ": " << minutesLeft;

        std::vector<Mail> mails = newMails();
        if (!c.shown) {
            EXPECT_TRUE(mails.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(recipients(mails), std::vector<std::string>{email}) << c.name;
        EXPECT_EQ(mails[0].subject, subjectLine("Neuanlage eines Datensatzes")) << c.name;
        // Only the text up to the start of the footer is compared, not the whole body.
        EXPECT_EQ(mails[0].body.substr(0, bodyStart(addedText(c.shown, c.txtAdmin, adminId)).size()),
                  bodyStart(addedText(c.shown, c.txtAdmin, adminId)))
            << c.name;
    }
}

// One edit of Bea; status is the expected response code and mailedName the escaped name in the
// mail.
struct EditCase {
    const char* name;
    const char* newName;
    const char* email;    // {x}: address("x")
    const char* isAdmin;  // nullptr: field not sent
    const char* stored;
    unsigned status;
    const char* mailedName;  // nullptr: no mail arrives
};

// Only "on" keeps the admin flag; "1" or no field clears it. A refused address still gets stored
// but answers 422, and "Default" drops the flag even when ticked; neither is mailed.
const EditCase kEditCases[] = {
    {"ticked box keeps the flag", "Beate <3", "{beate}", "on", "Beate <3|{beate}|1", 303, "Beate &lt;3"},
    {"any other value removes it", "Beate", "{beate}", "1", "Beate|{beate}|0", 303, "Beate"},
    {"no value removes it", "Beate", "{beate}", nullptr, "Beate|{beate}|0", 303, "Beate"},
    {"empty address is not mailed", "Beate", "", "on", "Beate||1", 303, nullptr},
    {"refused address shows the error page", "Beate", "{refuse}", "on", "Beate|{refuse}|1", 422, nullptr},
    {"without own address the box is ignored", "Beate", "Default", "on", "Beate|Default|0", 303, nullptr},
};

TEST_F(MembersTest, EditStoresAndInformsMember) {
    for (const EditCase& c : kEditCases) {
        SCOPED_TRACE(c.name);
        db_->clear();
        // Bea starts as administrator so that clearing the flag shows in the stored row.
        seed(/*beaIsAdmin=*/true);
        const std::vector<std::pair<std::string, std::string>> addresses = {{"{beate}", address("beate")},
                                                                            {"{refuse}", address("refuse")}};
        const std::string email = subst(c.email, addresses);
        std::vector<std::pair<std::string, std::string>> fields = {
            {"user_id", std::to_string(beaId)}, {"name", c.newName}, {"email", email}, {"event_id", "3"}};
        if (c.isAdmin) fields.push_back({"is_admin", c.isAdmin});

        http::Response w = call(admin::handleAdminEditUser, "POST", "/admin/edit-user", formEncode(fields), cookie);

        EXPECT_EQ(w.status(), c.status) << c.name;
        // Stored before the mail is tried, so also when it fails.
        EXPECT_EQ(member(c.newName), subst(c.stored, addresses)) << c.name;
        std::vector<Mail> mails = newMails();
        if (c.status == 422) {
            // A refused address gives an HTML error page naming it instead of a redirect.
            EXPECT_EQ(w.header("Location"), "") << c.name;
            EXPECT_NE(w.header("Content-Type").find("text/html"), std::string::npos) << c.name;
            EXPECT_NE(w.body().find("Ungültige E-Mail-Adresse:"), std::string::npos) << c.name << "\n" << w.body();
            EXPECT_NE(w.body().find(email), std::string::npos) << c.name << "\n" << w.body();
            EXPECT_TRUE(mails.empty()) << c.name;
            continue;
        }
        EXPECT_EQ(w.header("Location"), "/?event_id=3") << c.name;
        if (!c.mailedName) {
            EXPECT_TRUE(mails.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(recipients(mails), std::vector<std::string>{email}) << c.name;
        EXPECT_EQ(mails[0].subject, "[Morvarunde] Aktualisierung Benutzerdaten") << c.name;
        // The name appears escaped and the address raw.
        const std::string inhalt =
            std::string("Deine Benutzerdaten wurden aktualisiert:\n\nLogin:") + c.mailedName + "\nE-Mail: " + email;
        EXPECT_EQ(mails[0].body, wholeBody(inhalt)) << c.name;
        // The single received file must parse without a defect.
        const testsupport::MailCheck check = testsupport::checkWithPython({mails[0].received.file});
        EXPECT_EQ(check.status, 0) << c.name << "\n" << check.output;
    }
}

// The summary mailed on deletion; by is the administrator's id.
std::string deletedText(const std::string& id, const std::string& name, const std::string& email,
                        const std::string& admin, int64_t by) {
    return "Es wurde folgender Datensatz gelöscht:<table><tr><td>ID</td><td>" + id + "</td></tr><tr><td>Name</td><td>" +
           name + "</td></tr><tr><td>E-Mail</td><td>" + email + "</td></tr><tr><td>Adminzugriff</td><td>" + admin +
           "</td></tr></table>\nEs wurden auch alle Zuordnungen zu Veranstaltungen gelöscht"
           "\n\nDie Löschung wurde durchgeführt von der UserID " +
           std::to_string(by) + "\n\nEine Neuanmeldung am Portal ist jederzeit möglich.";
}

struct DeleteCase {
    const char* name;
    const char* method;
    const char* target;  // {A}: the administrator, {B}: Bea, {E}: the event
    const char* body;
    const char* location;
    const char* gone;  // the name of the deleted member; "" when nothing is deleted
    // The summary: id, name, address, flag, and whether the member's own mail
    // arrives (the copy to the sender always does).
    const char* shownId;
    const char* shownName;
    const char* shownEmail;
    const char* shownAdmin;
    bool memberMailed;
};

// A POST body is not read, so nothing is deleted and Location ends in an empty event_id, yet a
// summary with empty fields and "nein" still reaches the sender. Deleting one's own account
// redirects to "/logout"; with a leading zero in the id the same account is deleted but the
// redirect goes back to the event.
const DeleteCase kDeleteCases[] = {
    {"member by query string", "GET", "/admin/delete-user?user_id={B}&event_id={E}", "", "/?event_id={E}", "Bea", "{B}",
     "Bea", "{bea}", "ja", true},
    {"ids in a POST body are not read", "POST", "/admin/delete-user", "user_id={B}&event_id={E}", "/?event_id=", "", "",
     "", "", "nein", false},
    {"own account", "GET", "/admin/delete-user?user_id={A}&event_id={E}", "", "/logout", "Ada", "{A}", "Ada", "{ada}",
     "ja", true},
    {"own account with a leading zero", "GET", "/admin/delete-user?user_id=0{A}&event_id={E}", "", "/?event_id={E}",
     "Ada", "{A}", "Ada", "{ada}", "ja", true},
};

TEST_F(MembersTest, DeleteRemovesMemberEverywhereAndMailsTwice) {
    for (const DeleteCase& c : kDeleteCases) {
        SCOPED_TRACE(c.name);
        db_->clear();
        seed(/*beaIsAdmin=*/true);
        const std::vector<std::pair<std::string, std::string>> ids = {{"{A}", std::to_string(adminId)},
                                                                      {"{B}", std::to_string(beaId)},
                                                                      {"{E}", std::to_string(eventId)},
                                                                      {"{bea}", address("bea")},
                                                                      {"{ada}", address("ada")}};
        // Taken before the call so the no-delete case can prove that no row of the four tables
        // changed.
        const std::string before = snapshot();

        http::Response w =
            call(admin::handleAdminDeleteUser, c.method, subst(c.target, ids), subst(c.body, ids), cookie);

        EXPECT_EQ(w.status(), 303u) << c.name;
        EXPECT_EQ(w.header("Location"), subst(c.location, ids)) << c.name;
        if (*c.gone) {
            // Only Ada and Bea are ever deleted, so the name picks which id to check.
            const int64_t goneId = std::string(c.gone) == "Ada" ? adminId : beaId;
            EXPECT_EQ(member(c.gone), "") << c.name;
            EXPECT_EQ(value("SELECT COUNT(*) FROM registrations WHERE user_id = ?", {goneId}), "0") << c.name;
            EXPECT_EQ(value("SELECT COUNT(*) FROM sessions WHERE user_id = ?", {goneId}), "0") << c.name;
            // One member, one registration and one session remain: those of the member who was not
            // deleted.
            EXPECT_EQ(value("SELECT COUNT(*) FROM users"), "1") << c.name;
            EXPECT_EQ(value("SELECT COUNT(*) FROM registrations"), "1") << c.name;
            EXPECT_EQ(value("SELECT COUNT(*) FROM sessions"), "1") << c.name;
        } else {
            EXPECT_EQ(snapshot(), before) << c.name;
        }

        const std::string inhalt =
            deletedText(subst(c.shownId, ids), c.shownName, subst(c.shownEmail, ids), c.shownAdmin, adminId);
        // The copy to the sender address set in SetUp is expected in every case; the member's own
        // mail only when that case says so.
        std::vector<std::string> expected = {sender()};
        if (c.memberMailed) expected.push_back(subst(c.shownEmail, ids));
        std::sort(expected.begin(), expected.end());
        std::vector<Mail> mails = newMails();
        // Mail to an empty address is refused by real servers; the test
        // server takes the null address, so it is left out here.
        std::erase_if(mails, [](const Mail& m) { return m.to.empty(); });
        EXPECT_EQ(recipients(mails), expected) << c.name;
        for (const Mail& m : mails) {
            const bool copy = m.to == sender();
            // The copy differs from the member's mail only by " copy" at the end of the subject.
            EXPECT_EQ(m.subject, subjectLine(copy ? "Löschung eines Datensatzes copy" : "Löschung eines Datensatzes"))
                << c.name << " to " << m.to;
            EXPECT_EQ(m.body.substr(0, bodyStart(inhalt).size()), bodyStart(inhalt)) << c.name << " to " << m.to;
        }
    }
}

}  // namespace
}  // namespace admintest
