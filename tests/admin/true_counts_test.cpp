// A member added by an administrator counts for every event still to come:
// they appear as "offen" in the counts and under "Unentschlossene" in the
// participant list, as if they had been a member when the event was made.
// Past events and existing entries stay as they were.

#include "admin/admin_fixture.h"

namespace admintest {
namespace {

class TrueCountsTest : public AdminTest {
protected:
    // Creates three events: one in the past, one an hour from now and one far ahead. Ada has an
    // entry for each, with a different status each, while Bea has only the one for the near event.
    // Tables are not cleared here, so a caller that seeds more than once clears them first.
    void seed() {
        adminId = addUser("Ada", address("ada"), true);
        beaId = addUser("Bea", address("bea"));
        past = addEvent("2020-03-01 18:00:00", "Vorbei");
        // minuteText gives the time to the minute, so ":00" adds the seconds the other timestamps
        // carry.
        soon = addEvent(velund::minuteText(velund::localNow(3600)) + ":00", "Bald");
        later = addEvent("2099-05-01 18:00:00", "Später");
        registerFor(past, adminId, "zugesagt");
        registerFor(soon, adminId, "offen");
        registerFor(later, adminId, "abgesagt");
        registerFor(soon, beaId, "zugesagt");
        cookie = signIn(adminId);
    }

    // "title=status" of each entry of the member, in event order.
    std::string entries(const std::string& name) {
        // GROUP_CONCAT joins the entries in event id order, e.g. "Vorbei=zugesagt Bald=offen
        // Später=abgesagt" for Ada. For a name without any entry it yields NULL, which IFNULL
        // turns into the empty string.
        return value(
            "SELECT IFNULL(GROUP_CONCAT(CONCAT(e.title, '=', r.status) ORDER BY e.id SEPARATOR ' '), '') "
            "FROM registrations r JOIN events e ON e.id = r.event_id JOIN users u ON u.id = r.user_id "
            "WHERE u.name = ?",
            {name});
    }

    int64_t adminId = 0, beaId = 0, past = 0, soon = 0, later = 0;
    std::string cookie;
};

TEST_F(TrueCountsTest, AddedMemberIsOpenForEveryFutureEvent) {
    struct Case {
        const char* name;
        std::string member, email;
        std::string entries;     // of `member` afterwards
        std::string adaEntries;  // never changed
    };
    const std::string untouched = "Vorbei=zugesagt Bald=offen Später=abgesagt";
    // A new member gets "offen" for both future events whatever the address, even "Default" or an
    // empty one. An existing name keeps its entries unchanged, so Bea gets no entry for "Später".
    // An existing address given with another name keeps that member's entries, which are then
    // found under the new name "Umbenannt".
    const Case cases[] = {
        {"new member with an address", "Neu", address("neu"), "Bald=offen Später=offen", untouched},
        {"new member without an own address", "Ohne Adresse", "Default", "Bald=offen Später=offen", untouched},
        {"new member with an empty address", "Leer", "", "Bald=offen Später=offen", untouched},
        {"existing name: the member's entries stay", "Bea", address("anders"), "Bald=zugesagt", untouched},
        {"existing address: that member's entries stay", "Umbenannt", address("ada"),
         "Vorbei=zugesagt Bald=offen Später=abgesagt", untouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the same seeded tables, so one case's new member cannot affect the
        // next.
        db_->clear();
        seed();
        http::Response w = call(admin::handleAdminAddUser, "POST", "/admin/add-user",
                                formEncode({{"name", c.member}, {"email", c.email}, {"event_id", "1"}}), cookie);
        ASSERT_EQ(w.status(), 303u) << c.name << ": " << w.body();
        EXPECT_EQ(entries(c.member), c.entries) << c.name;
        // In the "Umbenannt" case Ada's row carries the new name, so entries("Ada") would be
        // empty. Her entries are checked through c.entries instead.
        if (c.member != "Umbenannt") {
            EXPECT_EQ(entries("Ada"), c.adaEntries) << c.name;
        }
        // Only Ada's entry remains for the past event: adding a member adds nothing to events
        // already over.
        EXPECT_EQ(value("SELECT COUNT(*) FROM registrations WHERE event_id = ?", {past}), "1") << c.name;
        newMails();
    }
}

TEST_F(TrueCountsTest, AddedMemberAppearsInCountsAndParticipantList) {
    seed();
    http::Response w =
        call(admin::handleAdminAddUser, "POST", "/admin/add-user",
             formEncode({{"name", "Carla Neu"}, {"email", address("carla")}, {"event_id", "1"}}), cookie);
    ASSERT_EQ(w.status(), 303u) << w.body();
    newMails();

    // The overview counts "noch offen" as the entries with status "offen".
    EXPECT_EQ(value("SELECT COUNT(*) FROM registrations WHERE event_id = ? AND status = 'offen'", {soon}), "2");
    // For the near event, Ada's "offen" plus Carla's makes 2. Ada said no to the later one, so
    // only Carla is open there.
    EXPECT_EQ(value("SELECT COUNT(*) FROM registrations WHERE event_id = ? AND status = 'offen'", {later}), "1");

    http::Response list = call(admin::handleAdminTeilnehmerliste, "GET",
                               "/admin/teilnehmerliste?event_id=" + std::to_string(later), "", cookie);
    ASSERT_EQ(list.status(), 200u) << list.body();
    const std::string& page = list.body();
    // The summary cell ends with a space before "</td>", as the list writes it.
    EXPECT_NE(page.find("<tr><td>Unentschlossen</td><td>1 </td></tr>"), std::string::npos) << page;
    // Carla's row is searched for only after this column heading, so a match in the Zusagen or
    // Absagen column would not pass.
    const size_t undecided = page.find("Unentschlossene</th></tr>");
    ASSERT_NE(undecided, std::string::npos) << page;
    EXPECT_NE(page.find(": Carla Neu</td><td>" + address("carla") + "</td></tr>", undecided), std::string::npos)
        << page;
    // "keine" directly before the end of the container can only be the last column's placeholder,
    // so its absence shows that the undecided column has rows.
    EXPECT_EQ(page.find("<tr><td colspan=2>keine</td></tr>\n</table></div></div>"), std::string::npos)
        << "the undecided column is not empty:\n"
        << page;
}

}  // namespace
}  // namespace admintest
