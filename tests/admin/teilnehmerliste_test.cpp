// The participant list: heading, counts and one numbered table per answer,
// built as one fragment that the page inserts as it is.

#include "admin/admin_fixture.h"

namespace admintest {
namespace {

// Builds the expected start of the fragment: the heading with date and title, then the summary
// table of the three counts. The text must match the page byte for byte, including the space after
// the last count before "</td>", because the test searches for it as one piece.
std::string head(const std::string& date, const std::string& title, int zugesagt, int abgesagt, int offen) {
    return "<h1>Teilnehmerliste</h1><h2>" + date + " " + title +
           "</h2><head><meta charset='UTF-8'>"
           "<meta name='viewport' content='width=device-width, initial-scale=1.0'>"
           "<title>.{{ .AppTitle }}</title><link rel='stylesheet' href='/static/style.css'></head><body>"
           "<button class='no-print' onclick='window.print()'>Seite drucken</button>"
           "<button class='no-print' onclick='history.back()'><- zurück</button>"
           "<table><tr><th colspan=2>Zusammenfassung</th></tr>"
           "<tr><td>Zusagen</td><td>" +
           std::to_string(zugesagt) +
           "</td></tr>"
           "<tr><td>Absagen</td><td>" +
           std::to_string(abgesagt) +
           "</td></tr>"
           "<tr><td>Unentschlossen</td><td>" +
           std::to_string(offen) + " </td></tr></table>";
}

// Builds the three answer tables in the order Zusagen, Absagen, Unentschlossene. A column given as
// empty text gets the single row "keine", so ("", "", "") yields three "keine" tables.
std::string columns(const std::string& zusagen, const std::string& absagen, const std::string& offen) {
    const std::string keine = "\n<tr><td colspan=2>keine</td></tr>";
    return "<div class='container'>"
           "<div class='spalte'><table border=1>\n<tr><th colspan=2>Zusagen</th></tr>" +
           (zusagen.empty() ? keine : zusagen) +
           "\n</table></div>"
           "<div class='spalte'><table border=1>\n<tr><th colspan=2>Absagen</th></tr>" +
           (absagen.empty() ? keine : absagen) +
           "\n</table></div>"
           "<div class='spalte'><table border=1>\n<tr><th colspan=2>Unentschlossene</th></tr>" +
           (offen.empty() ? keine : offen) + "\n</table></div></div>";
}

// One table row, which starts with a newline as the page writes it. The number is passed already
// padded, e.g. "01", and counts from 01 again in each column.
std::string row(const std::string& number, const std::string& name, const std::string& email) {
    return "\n<tr><td>" + number + ": " + name + "</td><td>" + email + "</td></tr>";
}

TEST_F(AdminTest, ParticipantList) {
    const int64_t adminId = addUser("Ada", address("ada"), true);
    // The angle brackets in the title must come back escaped as "&lt;" and "&gt;".
    const int64_t eventId = addEvent("2026-05-01 18:00:00", "Sommer <fest>");
    const int64_t emptyId = addEvent("2026-08-09 07:05:00", "Niemand");
    const int64_t otherId = addEvent("2026-09-01 10:00:00", "Anderes");
    // Three yes, two no and one open give the counts 3, 2 and 1. "vielleicht" belongs to none of
    // the three, so Zora appears in no column and no count. "Carl <b>" checks that names are
    // escaped. Carl is added first but expected third, which checks that rows are ordered by name
    // and not by registration.
    const std::pair<const char*, const char*> answers[] = {
        {"Carl <b>", "zugesagt"}, {"Anna", "zugesagt"}, {"Bert", "zugesagt"},  {"Dora", "abgesagt"},
        {"Emil", "abgesagt"},     {"Fritz", "offen"},   {"Zora", "vielleicht"}};
    for (const auto& [name, status] : answers) {
        // A name with a space and angle brackets would make a poor mail address, so Carl gets
        // "carl" and the others use their name.
        const int64_t id = addUser(name, address(name[0] == 'C' ? "carl" : name));
        registerFor(eventId, id, status);
        // Every member also says yes to another event, so a list that mixed events would show
        // wrong counts.
        registerFor(otherId, id, "zugesagt");
    }
    const std::string cookie = signIn(adminId);

    struct Case {
        const char* name;
        std::string eventId;
        std::string fragment;
    };
    // The date "2026-05-01 18:00:00" comes out as "01.05.2026 18:00", with the seconds dropped. An
    // event without registrations and an id that matches no event both still answer 200 with zero
    // counts and three "keine" columns. The unknown one shows the date "01.01.0001 00:00" and an
    // empty title.
    const Case cases[] = {
        {"every kind of answer", std::to_string(eventId),
         head("01.05.2026 18:00", "Sommer &lt;fest&gt;", 3, 2, 1) +
             columns(row("01", "Anna", address("Anna")) + row("02", "Bert", address("Bert")) +
                         row("03", "Carl &lt;b&gt;", address("carl")),
                     row("01", "Dora", address("Dora")) + row("02", "Emil", address("Emil")),
                     row("01", "Fritz", address("Fritz")))},
        {"event without registrations", std::to_string(emptyId),
         head("09.08.2026 07:05", "Niemand", 0, 0, 0) + columns("", "", "")},
        {"unknown event", "999999", head("01.01.0001 00:00", "", 0, 0, 0) + columns("", "", "")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        http::Response w =
            call(admin::handleAdminTeilnehmerliste, "GET", "/admin/teilnehmerliste?event_id=" + c.eventId, "", cookie);
        EXPECT_EQ(w.status(), 200u) << c.name;
        // The fragment is searched for inside the whole page, so the text around it may vary. On
        // failure the expected fragment and the body are printed for comparison.
        EXPECT_NE(w.body().find(c.fragment), std::string::npos) << c.name << "\nexpected:\n"
                                                                << c.fragment << "\nbody:\n"
                                                                << w.body();
    }
}

}  // namespace
}  // namespace admintest
