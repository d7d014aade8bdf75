// The login: field checks, the member lookup with its two warning rules,
// the stored code and the mails, against the real database and SMTP server.

#include <regex>

#include "auth_fixture.h"

namespace authtest {
namespace {

using LoginTest = AuthTest;

// Both texts are compared byte for byte; the cases below splice them into the JSON "errors" object
// under "email" or "name", and the invalid-address case also puts both keys in one object.
const std::string kNameTaken = "❌ Benutzername bereits vorhanden";
const std::string kShortName = "❌ Name muss mindestens 3 Zeichen lang sein.";

// The zero-padded "%04d%02d%02d" format always gives eight digits: the value the Code::Date cases
// and the dummy-address branch of generateOTP are checked against.
std::string today() {
    auto t = velund::localNow();
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", t.year, t.month, t.day);
    return buf;
}

// Table entries name addresses by their local part: "anna" stands for this
// process's address of Anna, "DUMMY" for the configured dummy address.
std::string addr(const std::string& local) {
    // "DUMMY" maps to the configured dummy address, while "Default" and "" are kept as typed so
    // they compare against the literal stored value; any other local part gets this process's
    // suffix, e.g. "anna" becomes "anna-<pid>@example.org".
    if (local == "DUMMY") return dummy();
    if (local == "Default" || local.empty()) return local;
    return address(local);
}

// Describes one users row, before or after the login; rows listed without a third value expect
// is_admin 0.
struct Row {
    std::string name, email;  // email as a local part, or "Default"
    int64_t admin = 0;
};

// None means no row holds a code, Random an eight-digit code whose first digit is 0 or 1, and Date
// the eight digits that today() returns.
enum class Code { None, Random, Date };

// One table entry: rows to seed, the typed name and address, the expected status and body, the
// whole users table afterwards, the mails in sending order, and the name of the member that must
// hold the new code.
struct LoginCase {
    const char* label;
    std::vector<Row> before;
    std::string name, email;
    unsigned status;
    std::string json;                                        // "" for an empty body
    std::vector<Row> after;                                  // every row, by id
    std::vector<std::pair<std::string, std::string>> mails;  // recipient local part, subject
    Code code;
    std::string codeOn;  // the member that holds the new code
};

// Each case starts from an empty database and a drained mailbox, seeds its rows, logs in once,
// then checks the response, every users row, the form and expiry of the code, the mails, and that
// the code is absent from the log.
TEST_F(LoginTest, OutcomesOfTheLookup) {
    // Related fields share a line; the formatter would give each its own.
    // clang-format off
    const LoginCase cases[] = {
        {"new member with a real address (first member becomes administrator)",
         {}, "Anna", "anna", 200, "{\"errors\":{}}\n",
         {{"Anna", "anna", 1}}, {{"anna", "Zugangscode"}}, Code::Random, "Anna"},
        {"second new member is no administrator",
         {{"Anna", "anna", 1}}, "Bert", "bert", 200, "{\"errors\":{}}\n",
         {{"Anna", "anna", 1}, {"Bert", "bert", 0}}, {{"bert", "Zugangscode"}}, Code::Random, "Bert"},
        {"own name and own address",
         {{"Anna", "anna", 1}, {"Bert", "bert"}}, "Bert", "bert", 200, "{\"errors\":{}}\n",
         {{"Anna", "anna", 1}, {"Bert", "bert"}}, {{"bert", "Zugangscode"}}, Code::Random, "Bert"},
        {"rule A: name of another member with a new address",
         {{"Anna", "anna", 1}}, "Anna", "fremd", 422, "{\"errors\":{\"email\":\"" + kNameTaken + "\"}}\n",
         {{"Anna", "anna", 1}}, {{"anna", "Login vergessen"}}, Code::None, ""},
        {"rule B: new name with the address of a member renames it",
         {{"Anna", "anna", 1}}, "Anne", "anna", 200, "{\"errors\":{}}\n",
         {{"Anne", "anna", 1}}, {{"anna", "Aktualisierung Login"}, {"anna", "Zugangscode"}}, Code::Random, "Anne"},
        {"rule B with a name too short: warned, yet nothing changes",
         {{"Anna", "anna", 1}}, "An", "anna", 422, "{\"errors\":{\"name\":\"" + kShortName + "\"}}\n",
         {{"Anna", "anna", 1}}, {{"anna", "Aktualisierung Login"}}, Code::None, ""},
        {"dummy address, new name",
         {}, "Carl", "DUMMY", 200, "{\"errors\":{}}\n",
         {{"Carl", "Default", 1}}, {}, Code::Date, "Carl"},
        {"dummy address, own name of a member without address",
         {{"Anna", "anna", 1}, {"Carl", "Default"}}, "Carl", "DUMMY", 200, "{\"errors\":{}}\n",
         {{"Anna", "anna", 1}, {"Carl", "Default"}}, {}, Code::Date, "Carl"},
        {"dummy address, name of a member with a real address, nobody without address yet",
         {{"Anna", "anna", 1}}, "Anna", "DUMMY", 422, "{\"errors\":{\"email\":\"" + kNameTaken + "\"}}\n",
         {{"Anna", "anna", 1}}, {{"anna", "Login vergessen"}}, Code::None, ""},
        {"dummy address, name of a member with a real address, while members without address exist",
         {{"Anna", "anna", 1}, {"Carl", "Default"}}, "Anna", "DUMMY", 200, "{\"errors\":{}}\n",
         {{"Anna", "anna", 1}, {"Carl", "Default"}}, {}, Code::Date, "Anna"},
        {"two-letter name",
         {}, "ab", "neu", 422, "{\"errors\":{\"name\":\"" + kShortName + "\"}}\n", {}, {}, Code::None, ""},
        {"Jö has three bytes and passes",
         {{"Anna", "anna", 1}}, "Jö", "joe", 200, "{\"errors\":{}}\n",
         {{"Anna", "anna", 1}, {"Jö", "joe"}}, {{"joe", "Zugangscode"}}, Code::Random, "Jö"},
        {"empty address: both messages joined, no lookup",
         {}, "Anna", "", 422,
         "{\"errors\":{\"email\":\"❌ Angaben zur E-Mail sind erforderlich❌ ungültige Email-Adresse: \"}}\n",
         {}, {}, Code::None, ""},
        {"invalid address and short name: email first, markup escaped",
         {}, "ab", "<b>&kein-at", 422,
         "{\"errors\":{\"email\":\"❌ ungültige Email-Adresse: \\u003cb\\u003e\\u0026kein-at\",\"name\":\"" +
             kShortName + "\"}}\n",
         {}, {}, Code::None, ""},
        {"name too long for its column: the store fails",
         {}, std::string(101, 'x'), "lang", 500, "", {}, {}, Code::None, ""},
    };
    // clang-format on

    for (const auto& c : cases) {
        // Failures raised inside fixture helpers such as addUser also carry this label.
        SCOPED_TRACE(c.label);
        // Clearing rows and draining mails keeps one case from leaking into the next; the first
        // member becomes administrator, so a leftover row would change the expected is_admin
        // values.
        db_->clear();
        newMails();
        for (const auto& row : c.before) addUser(row.name, addr(row.email), row.admin);
        // The expiry is read back to the minute, so the same expression taken just before and just
        // after the login brackets it; if the minute turns during the call, either value is
        // accepted.
        std::string since = velund::minuteText(velund::localNow(600));

        // An address that is not valid is used as typed.
        std::string email =
            c.email.find('@') != std::string::npos || c.email.find('<') != std::string::npos ? c.email : addr(c.email);
        // Addresses containing '@' or '<' pass unchanged, so "<b>&kein-at" reaches the handler
        // verbatim, while "" goes through addr and stays empty.
        auto w = login(c.name, email);
        std::string until = velund::minuteText(velund::localNow(600));

        // An expected body of "" belongs to the 500 case, so its Content-Type is not checked.
        EXPECT_EQ(w.status(), c.status) << c.label;
        EXPECT_EQ(w.body(), c.json) << c.label;
        if (!c.json.empty()) {
            EXPECT_EQ(w.header("Content-Type"), "application/json") << c.label;
        }

        // DATE_FORMAT cuts the expiry to whole minutes so it can be compared as text with since
        // and until.
        auto rows = db().query(
            "SELECT name, email, is_admin, otp_code, "
            "DATE_FORMAT(otp_expiry, '%Y-%m-%d %H:%i') FROM users ORDER BY id");
        // An ASSERT failure returns from the whole test, so the remaining cases of the table are
        // not run.
        ASSERT_TRUE(rows.ok()) << rows.error().text;
        ASSERT_EQ(rows->rows.size(), c.after.size()) << c.label;
        std::string code;
        // Rows are matched by position in id order, so the expected rows must follow insertion
        // order; in the rule B case the renamed member keeps its place.
        for (size_t i = 0; i < c.after.size(); ++i) {
            const auto& row = rows->rows[i];
            EXPECT_EQ(*row.text(0), c.after[i].name) << c.label << " row " << i;
            EXPECT_EQ(*row.text(1), addr(c.after[i].email)) << c.label << " row " << i;
            // A NULL admin flag reads as -1, which matches neither 0 nor 1.
            EXPECT_EQ(row.isNull(2) ? -1 : *row.integer(2), c.after[i].admin) << c.label << " row " << i;
            // Only the row named by codeOn may hold a code; in the case where Anna uses the dummy
            // address while Carl exists, Anna's row gets the date code and Carl's stays NULL.
            if (c.after[i].name == c.codeOn) {
                ASSERT_FALSE(row.isNull(3)) << c.label << ": no code stored";
                code = *row.text(3);
                std::string expiry = *row.text(4);
                EXPECT_TRUE(expiry == since || expiry == until) << c.label << ": expiry " << expiry;
            } else {
                EXPECT_TRUE(row.isNull(3)) << c.label << " row " << i << " got a code";
            }
        }
        // Code::None also requires codeOn to be empty, so a table entry cannot expect no code
        // while naming a holder.
        switch (c.code) {
            case Code::None:
                EXPECT_EQ(c.codeOn, "") << c.label;
                break;
            case Code::Random:
                // Eight digits starting with 0 or 1 fit values up to 16777215 written with leading
                // zeros, the range GenerateOTP checks.
                EXPECT_TRUE(std::regex_match(code, std::regex("[01][0-9]{7}"))) << c.label << ": " << code;
                break;
            case Code::Date:
                EXPECT_EQ(code, today()) << c.label;
                break;
        }

        // Mails are compared in the order the server saved them; for a rename, the warning is
        // expected before the code mail.
        auto mails = newMails();
        ASSERT_EQ(mails.size(), c.mails.size()) << c.label << describe(mails);
        for (size_t i = 0; i < mails.size(); ++i) {
            EXPECT_EQ(mails[i].to, addr(c.mails[i].first)) << c.label;
            EXPECT_EQ(mails[i].subject, "[Klasse 10b] " + c.mails[i].second) << c.label;
            if (c.mails[i].second == "Zugangscode") {
                // Only the code mail contains a code, and it must equal the one stored in the row.
                EXPECT_EQ(codeIn(mails[i]), code) << c.label;
            }
        }
        // This check is skipped when no code was stored, because searching for "" finds position 0
        // and would always fail.
        if (!code.empty()) {
            EXPECT_EQ(log().find(code), std::string::npos) << c.label << ": code in the log";
        }
    }
}

// The stored name, the typed name and the forwarded address all carry markup; the rename warning
// must show each one HTML-escaped, with only the part of X-Forwarded-For before the comma given as
// the IP.
TEST_F(LoginTest, WarningMailsCarryEscapedVisitorInput) {
    addUser("Anna <i>", address("anna"), 1);
    auto w = login("<script>alert(1)</script>", address("anna"), {{"X-Forwarded-For", "<img src=x>, 10.0.0.1"}});
    EXPECT_EQ(w.status(), 200u) << w.body();
    auto mails = newMails();
    // Two mails are expected: the rename warning and then the code mail.
    ASSERT_EQ(mails.size(), 2u) << describe(mails);
    const std::string& body = mails[0].body;
    EXPECT_EQ(mails[0].subject, "[Klasse 10b] Aktualisierung Login");
    EXPECT_NE(body.find("Es wurde soeben ein Anmeldeversuch von der IP-Adresse &lt;img src=x&gt; festgestellt."),
              std::string::npos)
        << body;
    EXPECT_NE(
        body.find("Neuer Login-Name: <b>&lt;script&gt;alert(1)&lt;/script&gt;</b></br>alter Wert: Anna &lt;i&gt;"),
        std::string::npos)
        << body;
    // No raw tag from the visitor's input may appear anywhere in the body.
    EXPECT_EQ(body.find("<script>"), std::string::npos) << body;
    EXPECT_EQ(body.find("<img"), std::string::npos) << body;
}

// "anna & co" is treated as the taken name "Anna & Co", so rule A applies and the stored member is
// mailed; the ampersand in both logins and the markup in the forwarded address must be escaped.
TEST_F(LoginTest, LoginForgottenMailNamesBothLogins) {
    addUser("Anna & Co", address("anna"), 1);
    auto w = login("anna & co", address("fremd"), {{"X-Forwarded-For", "203.0.113.7<br>, 10.0.0.2"}});
    EXPECT_EQ(w.status(), 422u);
    auto mails = newMails();
    ASSERT_EQ(mails.size(), 1u) << describe(mails);
    EXPECT_EQ(mails[0].to, address("anna"));
    // rfind starting at position 0 only matches at the start, so this checks that the body begins
    // with the whole text.
    EXPECT_EQ(mails[0].body.rfind("Misslungene Anmeldeversuch von IP-Adresse:203.0.113.7&lt;br&gt;</br></br>"
                                  "Das soeben verwendete <b>Login: anna &amp; co war falsch</b>.</br>"
                                  "Hier dein hinterlegtes Login: Anna &amp; Co.</br></br>"
                                  "Sollte der Anmeldeversuch nicht von Dir kommen, wurde Deine E-Mail-Adresse "
                                  "unberechtigerweise benutzt !</br></br>",
                                  0),
              0u)
        << mails[0].body;
}

TEST_F(LoginTest, CodeMailTextAndLogEntries) {
    auto w = login("Anna", address("anna"), {{"X-Forwarded-For", "203.0.113.7"}});
    ASSERT_EQ(w.status(), 200u) << w.body();
    auto mails = newMails();
    ASSERT_EQ(mails.size(), 1u) << describe(mails);
    std::string code = codeIn(mails[0]);
    // The expiry is read back in the day.month.year form the mail shows, so the mail text and the
    // log entry can be compared with it.
    auto expiry = column("SELECT DATE_FORMAT(otp_expiry, '%d.%m.%Y %H:%i') FROM users");
    ASSERT_EQ(expiry.size(), 1u);
    EXPECT_EQ(mails[0].body.rfind("Dein Zugangscode für die Anmeldung lautet: <b>" + code +
                                      "</b></br></br> Er gilt bis " + expiry[0] + " Uhr.</br></br> Du erhälst",
                                  0),
              0u)
        << mails[0].body;

    std::string entries = log();
    // Each fragment only has to occur somewhere in the log; their order is not checked.
    for (const std::string& expected : std::vector<std::string>{
             "msg=\"handleLogin startet startet\" ip=203.0.113.7203.0.113.7 r.Method=POST",
             "msg=\"Benutzerformular liefert\" user.name=Anna user.email=" + address("anna") + " user.expiry=\"" +
                 expiry[0] + "\" request.ip=203.0.113.7",
             "level=INFO source=login.cpp",
             "anzahlUsers=0 anzahlemail=0 uebereinstimmung=0",
             "msg=\"711: erster Benutzer, deshalb Admin.\" is_admin=1",
             "msg=\"Sende Code\" user.email=" + address("anna"),
         })
        EXPECT_NE(entries.find(expected), std::string::npos) << expected << "\n" << entries;
    // Covers both the code mail and the log entries about sending it.
    EXPECT_EQ(entries.find(code), std::string::npos) << "the code must never reach the log";
}

// A failed code mail gives 422 with the SMTP error under "email", and the expected body carries
// the server's 550 reply after the refused address.
TEST_F(LoginTest, CodeMailThatFailsIsReportedUnderEmail) {
    std::string refused = address("refuse-me");
    auto w = login("Anna", refused);
    EXPECT_EQ(w.status(), 422u);
    // The newlines of the message appear as \n in the JSON; only this prefix is checked, and the
    // rest of the server reply is left open.
    std::string prefix = "{\"errors\":{\"email\":\"❌ Fehler beim E-Mail-Versand: Ungültige E-Mail-Adresse:\\n\\n" +
                         refused + "\\n\\n 550";
    EXPECT_EQ(w.body().rfind(prefix, 0), 0u) << w.body();
    EXPECT_NE(log().find("msg=\"Einmal-Code konnte nicht gesendet werden: \""), std::string::npos) << log();
    // The code is stored all the same.
    EXPECT_EQ(column("SELECT otp_code IS NOT NULL FROM users"), std::vector<std::string>{"1"});
}

// A second login stores a new code that replaces the first; when both random draws are equal the
// two cannot be told apart, so the test is skipped.
TEST_F(LoginTest, SecondLoginReplacesTheCode) {
    std::string first = requestCode("Anna", address("anna"));
    std::string second = requestCode("Anna", address("anna"));
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    if (first == second) GTEST_SKIP() << "both draws gave the same code";
    EXPECT_EQ(verify("Anna", address("anna"), first).status(), 401u);
    EXPECT_EQ(verify("Anna", address("anna"), second).status(), 303u);
}

// The fixed test code is stored only when a test code is set, the database is "testgruppe" and the
// name is exactly "Organisator"; the lowercase name shows the comparison is case-sensitive.
TEST_F(LoginTest, TestCodeOnlyForTheOrganiserOfTheTestGroup) {
    struct Case {
        const char* label;
        const char* testcode;
        const char* database;
        const char* name;
        bool testCodeUsed;
    } cases[] = {
        {"all three conditions", "4711abcd", "testgruppe", "Organisator", true},
        {"no test code set", "", "testgruppe", "Organisator", false},
        {"another database", "4711abcd", "velund", "Organisator", false},
        {"another name", "4711abcd", "testgruppe", "organisator", false},
    };
    for (const auto& c : cases) {
        db_->clear();
        newMails();
        app.settings.testCode = c.testcode;
        app.settings.database.name = c.database;
        auto w = login(c.name, address("orga"));
        // The settings are reset straight after the call so later cases start from the defaults
        // even if an expectation below fails.
        app.settings.testCode.clear();
        app.settings.database.name = "velund";
        EXPECT_EQ(w.status(), 200u) << c.label << ": " << w.body();
        auto code = column("SELECT otp_code FROM users");
        ASSERT_EQ(code.size(), 1u) << c.label;
        // Whichever code was stored, fixed or random, must also be the one sent in the mail.
        EXPECT_EQ(code[0] == "4711abcd", c.testCodeUsed) << c.label << ": " << code[0];
        auto mails = newMails();
        ASSERT_EQ(mails.size(), 1u) << c.label;
        EXPECT_EQ(codeIn(mails[0]), code[0]) << c.label;
    }
}

// Every method that is not exactly "POST" gets the HTML page, lowercase "post" included, and no
// user row is written.
TEST_F(LoginTest, PageForEveryMethodButPost) {
    for (const char* method : {"GET", "post", "PUT"}) {
        auto w = run(auth::handleLogin, request(method, "/login", {{"name", "Anna"}, {"email", address("anna")}}));
        EXPECT_EQ(w.status(), 200u) << method << ": " << w.body();
        EXPECT_EQ(w.header("Content-Type").rfind("text/html", 0), 0u) << method;
        EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 0) << method << ": no code is issued";
    }
    // The portal address is built from the Host header that request() sets and the request path.
    EXPECT_EQ(app.portal.get(), "http://portal.test/login");
}

TEST_F(LoginTest, GenerateOTP) {
    std::set<std::string> seen;
    // 300 draws, each eight digits and at most 16777215; requiring more than 290 distinct values
    // allows for a few equal draws.
    for (int i = 0; i < 300; ++i) {
        std::string code = auth::generateOTP(app, address("anna"));
        ASSERT_TRUE(std::regex_match(code, std::regex("[01][0-9]{7}"))) << code;
        ASSERT_LE(std::stoul(code), 16777215u) << code;
        seen.insert(code);
    }
    EXPECT_GT(seen.size(), 290u);

    // The dummy address and the literal "Default" both get today's date as code, with an ERROR
    // entry that must not contain it; lowercase "default" gets a random code, so that match is
    // case-sensitive.
    for (const std::string& email : {dummy(), std::string("Default")}) {
        markLog();
        EXPECT_EQ(auth::generateOTP(app, email), today()) << email;
        EXPECT_NE(log().find("level=ERROR"), std::string::npos) << email;
        EXPECT_NE(log().find("msg=generateOTP"), std::string::npos) << email;
        EXPECT_EQ(log().find(today()), std::string::npos) << email << ": the code must not be logged";
    }
    EXPECT_TRUE(std::regex_match(auth::generateOTP(app, "default"), std::regex("[01][0-9]{7}")));
}

}  // namespace
}  // namespace authtest
