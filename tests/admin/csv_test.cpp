// The CSV downloads: what a spreadsheet program in German settings opens on
// a double click, with names that try to break the quoting or run as a
// formula.

#include "admin/csv.h"
#include "admin/admin_fixture.h"

namespace admintest {
namespace {

// One table row: the value as stored, the exact field that admin::csv::field must produce for it,
// and a name that labels a failing case.
struct FieldCase {
    const char* name;
    std::string value;
    std::string field;
};

// The cases set the rules: a semicolon, double quote, line feed or carriage return makes the field
// quoted, with inner quotes doubled. A leading "=", "+", "-", "@", tab or carriage return gets an
// apostrophe put in front, and the guarded text is then quoted if it still needs it, so "=1;2"
// becomes "\"'=1;2\"". A comma, a later "=" or a leading apostrophe changes nothing.
const FieldCase kFieldCases[] = {
    {"plain", "Anna Müller", "Anna Müller"},
    {"empty", "", ""},
    {"separator", "Müller; Anna", "\"Müller; Anna\""},
    {"comma needs nothing", "Müller, Anna", "Müller, Anna"},
    {"double quote", "Anna \"Nani\" M.", "\"Anna \"\"Nani\"\" M.\""},
    {"line feed", "Anna\nMüller", "\"Anna\nMüller\""},
    {"carriage return inside", "Anna\r\nMüller", "\"Anna\r\nMüller\""},
    {"formula =", "=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
    {"formula +", "+49 170 123", "'+49 170 123"},
    {"formula -", "-2+3", "'-2+3"},
    {"formula @", "@SUM(A1)", "'@SUM(A1)"},
    {"tab first", "\tcmd", "'\tcmd"},
    {"carriage return first", "\r=1", "\"'\r=1\""},
    {"formula with separator", "=1;2", "\"'=1;2\""},
    {"equals later is text", "a=b", "a=b"},
    {"apostrophe first stays", "'quoted", "'quoted"},
};

TEST(CsvField, QuotesAndGuardsAsSpreadsheetsNeed) {
    for (const FieldCase& c : kFieldCases) EXPECT_EQ(admin::csv::field(c.value), c.field) << c.name;
    // row joins the fields with semicolons and ends with CRLF; an empty last field still leaves
    // its separator, so "a;\"b;c\";\r\n".
    EXPECT_EQ(admin::csv::row({"a", "b;c", ""}), "a;\"b;c\";\r\n");
}

// Adds nothing to the fixture; each test gets its own database rows and a signed-in administrator
// from the fixture helpers.
class CsvTest : public AdminTest {};

TEST_F(CsvTest, ParticipantListHasEveryMemberInNameOrderWithTheirAnswer) {
    const int64_t ada = addUser("Ada", address("ada"), true);
    const int64_t event = addEvent("2031-06-07 18:30:00", "Grillen");
    const int64_t other = addEvent("2031-07-07 18:30:00", "Wandern");
    registerFor(event, ada, "zugesagt");
    // The nasty names of the table above, as members with answers.
    std::vector<std::pair<std::string, std::string>> expected;  // name as stored -> CSV row
    // Answers cycle with the member index: i = 0 "zugesagt", 1 "abgesagt", 2 "offen", 3 "zugesagt"
    // again.
    const char* answers[] = {"zugesagt", "abgesagt", "offen"};
    int i = 0;
    for (const FieldCase& c : kFieldCases) {
        // The empty case is skipped, so i counts only stored members and the address and answer
        // patterns follow i, not the table position.
        if (std::string(c.value).empty()) continue;
        // Even i get an address of their own; odd i get "Default", which the CSV shows as "ohne".
        const bool withAddress = i % 2 == 0;
        const int64_t id = addUser(c.value, withAddress ? address("m" + std::to_string(i)) : "Default");
        const char* answer = answers[i % 3];
        // Every fourth member (i % 4 == 3) has no registration for this event and must still
        // appear, as "offen".
        if (i % 4 != 3) registerFor(event, id, answer);
        // Each member also declines the other event; that answer must not leak into this event's
        // list.
        registerFor(other, id, "abgesagt");
        expected.emplace_back(c.value, c.field + ";" + (withAddress ? address("m" + std::to_string(i)) : "ohne") + ";" +
                                           (i % 4 != 3 ? answer : "offen") + "\r\n");
        ++i;
    }
    // Ada is registered before the loop, so her expected row is added by hand.
    expected.emplace_back("Ada", "Ada;" + address("ada") + ";zugesagt\r\n");
    const std::string cookie = signIn(ada);

    http::Response w = call(admin::handleAdminTeilnehmerlisteCsv, "GET",
                            "/admin/teilnehmerliste.csv?event_id=" + std::to_string(event), "", cookie);
    ASSERT_EQ(w.status(), 200u) << w.body();
    EXPECT_EQ(w.header("Content-Type"), "text/csv; charset=utf-8");
    EXPECT_EQ(w.header("Content-Disposition"),
              "attachment; filename=\"teilnehmerliste-" + std::to_string(event) + ".csv\"");
    const std::string& body = w.body();
    // The body starts with the UTF-8 byte order mark, then the semicolon-separated header and
    // CRLF.
    ASSERT_TRUE(body.starts_with("\xEF\xBB\xBFName;E-Mail;Antwort\r\n")) << body;
    // Rows in the database's name order, which the stored names decide.
    auto order = db().query("SELECT name FROM users ORDER BY name, id");
    ASSERT_TRUE(order.ok());
    std::string want = "\xEF\xBB\xBFName;E-Mail;Antwort\r\n";
    for (const storage::Row& row : order->rows) {
        const std::string name = *row.text(0);
        // Stored names in the table are all distinct, so each database row matches at most one
        // expected line.
        for (const auto& [stored, line] : expected)
            if (stored == name) want += line;
    }
    EXPECT_EQ(body, want);

    http::Response missing =
        call(admin::handleAdminTeilnehmerlisteCsv, "GET", "/admin/teilnehmerliste.csv?event_id=99999", "", cookie);
    // An unknown event id gives 404 with a plain text message rather than an empty list.
    EXPECT_EQ(missing.status(), 404u);
    EXPECT_EQ(missing.body(), "Treffen nicht gefunden\n");
}

// Expected order follows the database's name order, which puts "=Bert" before "Ada" here; "=Bert"
// is guarded with an apostrophe, "Default" is shown as "ohne", the admin flag as "ja" or "nein",
// and Cleo's name is quoted with doubled inner quotes.
TEST_F(CsvTest, MemberListHasNameAddressAndRole) {
    const int64_t ada = addUser("Ada", address("ada"), true);
    addUser("=Bert", "Default");
    addUser("Cleo; \"C\"", address("cleo"));
    const std::string cookie = signIn(ada);
    http::Response w = call(admin::handleAdminMitgliederCsv, "GET", "/admin/mitglieder.csv", "", cookie);
    ASSERT_EQ(w.status(), 200u) << w.body();
    EXPECT_EQ(w.header("Content-Disposition"), "attachment; filename=\"mitglieder.csv\"");
    EXPECT_EQ(w.body(), "\xEF\xBB\xBFName;E-Mail;Admin\r\n'=Bert;ohne;nein\r\nAda;" + address("ada") +
                            ";ja\r\n\"Cleo; \"\"C\"\"\";" + address("cleo") + ";nein\r\n");
}

}  // namespace
}  // namespace admintest
