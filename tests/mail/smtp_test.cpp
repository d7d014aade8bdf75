// sendUserMail against the real test SMTP server (STARTTLS, AUTH PLAIN) and
// against a scripted server for the dialogue's exact bytes and the failures a
// well-behaved server never shows.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "mail/smtp_detail.h"
#include "mail_fixture.h"
#include "scripted_server.h"
#include "support/scoped_env.h"

namespace mailtest {
namespace {

// A port on which nothing listens.
std::string closedPort() {
    // Binding port 0 on loopback lets the kernel choose a free port, and getsockname reads it
    // back. The socket is closed without listen, so a connect there is refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return std::to_string(ntohs(addr.sin_port));
}

// The footer as it must arrive, its line feeds already turned into "</br>".
std::string footer(const std::string& group, const std::string& portal, const std::string& sender) {
    // Values are inserted as given, so a case that expects escaping passes the escaped forms. The
    // mailto link carries a fixed subject.
    return "</br></br> Du erhälst diese E-Mail, weil Du Mitglied in unserer Gruppe " + group +
           " bist.</br></br>Portalseite im Internet: <a href=\"" + portal + "\">" + portal +
           "</a></br>Für Fragen wende Dich bitte an: <a href='mailto:" + sender + "?subject=Frage zur Registrierung'>" +
           sender + "</a>";
}

using testsupport::ScopedEnv;

// The default script with one change.
template <class Change>
ServerScript scripted(Change change) {
    // Starts from the ServerScript defaults and lets the lambda alter one field, so each case
    // states only how it differs.
    ServerScript s;
    change(s);
    return s;
}

using SendUserMail = MailTest;

// Each case sends through the real server to a fresh address and reads the message back from the
// mail directory. It checks the decoded subject, the body with its footer, the header order and
// values, and the raw line lengths. After the loop every saved file also goes through an outside
// parser.
TEST_F(SendUserMail, MessageArrivesWellFormedAndDecodesToTheTexts) {
    struct Case {
        const char* name;
        std::string group, portal, sender;  // sender empty: the usual one
        std::string betreff, inhalt;
        std::string subjectLine;                              // the decoded subject after "[group] "
        std::string bodyStart;                                // the caller's part of the decoded body
        std::string footerGroup, footerPortal, footerSender;  // empty: as set
    };
    // This is longer than SMTP's 1000-character line limit. Only the soft breaks let it through,
    // and decoding joins it back into one line.
    const std::string longText(1500, 'x');
    const std::string longUmlauts = [] {
        std::string s;
        for (int i = 0; i < 200; ++i) s += "Grüße „Ä“ 🎉 = ";
        return s;
    }();
    // Line feeds in the body arrive as "</br>". In the subject each CR and LF becomes a blank, so
    // "\r\n" leaves two blanks. Only the footer values are HTML-escaped, never the caller's
    // subject or body.
    const Case cases[] = {
        {"code mail", "Morvarunde", "http://portal.test/login", "", "Zugangscode",
         "Dein Zugangscode für die Anmeldung lautet: <b>123456</b>\n\n Er gilt bis 24.04.2026 19:31 Uhr.",
         "Zugangscode",
         "Dein Zugangscode für die Anmeldung lautet: <b>123456</b></br></br> Er gilt bis 24.04.2026 19:31 Uhr.", "", "",
         ""},
        {"portal address not yet known", "Morvarunde", "", "", "Neuer Termin", "Text", "Neuer Termin", "Text", "", "",
         ""},
        {"line breaks in the subject cannot start a header", "Morvarunde", "http://p/login", "",
         "Hallo\r\nBcc: fremd@example.org\nX", "Text", "Hallo  Bcc: fremd@example.org X", "Text", "", "", ""},
        {"body line starting with a dot", "Morvarunde", "http://p/login", "", "Punkt", ".\n.Punkt", "Punkt",
         ".</br>.Punkt", "", "", ""},
        {"body longer than 1000 characters is one line once decoded", "Morvarunde", "http://p/login", "", "Lang",
         longText, "Lang", longText, "", "", ""},
        {"long body of umlauts, quotes, emoji and equals signs", "Klasse 10b", "http://p/login", "", "Zeichen",
         longUmlauts, "Zeichen", longUmlauts, "", "", ""},
        {"footer values are escaped, the subject is not", "A&B <C>", "http://p/login?a=1&b=\"2\"", "o'neil@localhost",
         "Grüße & Co", "<i>bleibt</i>", "Grüße & Co", "<i>bleibt</i>", "A&amp;B &lt;C&gt;",
         "http://p/login?a=1&amp;b=&#34;2&#34;", "o&#39;neil@localhost"},
        {"long subject with umlauts and quotes", "Jahrgang 1990 „Die Üblichen“", "http://p/login", "",
         "Folgende Veranstaltung wurde geändert: „Sommerfest am Baggersee“ mit Übernachtung", "Text",
         "Folgende Veranstaltung wurde geändert: „Sommerfest am Baggersee“ mit Übernachtung", "Text", "", "", ""},
        {"ASCII subject that looks encoded", "Morvarunde", "http://p/login", "", "=?UTF-8?B?QQ==?= bleibt", "Text",
         "=?UTF-8?B?QQ==?= bleibt", "Text", "", "", ""},
    };
    std::vector<std::filesystem::path> files;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh config per case, so one case's changes do not reach the next.
        mail::MailConfig config = serverConfig();
        config.group = c.group;
        config.portalUrl = c.portal;
        if (!c.sender.empty()) config.from = c.sender;
        // The unique recipient is how savedMail picks this message out of a directory shared with
        // other test programs.
        const std::string to = uniqueAddress("format");

        const velund::MaybeError err = mail::sendUserMail(config, to, c.betreff, c.inhalt);
        ASSERT_FALSE(err) << c.name << ": " << err->text;

        const auto saved = savedMail(to);
        ASSERT_TRUE(saved) << c.name << ": no message saved for " << to;
        // Files are kept in case order, and the parser's records are later matched to them by that
        // order.
        files.push_back(saved->file);
        // An empty expected footer field falls back to the value set: the case's group and portal,
        // or config.from, which holds the case's sender or the default one.
        const std::string body = c.bodyStart + footer(c.footerGroup.empty() ? c.group : c.footerGroup,
                                                      c.footerPortal.empty() ? c.portal : c.footerPortal,
                                                      c.footerSender.empty() ? config.from : c.footerSender);
        EXPECT_EQ(saved->subject, "[" + c.group + "] " + c.subjectLine) << c.name;
        EXPECT_EQ(saved->body, body) << c.name;

        std::vector<std::string> names;
        for (const auto& [name, value] : saved->headers) names.push_back(name);
        // Both the set and the order of the eight headers are fixed.
        EXPECT_EQ(names, (std::vector<std::string>{"From", "To", "Date", "Message-ID", "Subject", "MIME-Version",
                                                   "Content-Type", "Content-Transfer-Encoding"}))
            << c.name;
        EXPECT_EQ(saved->header("From"), config.from) << c.name;
        EXPECT_EQ(saved->header("To"), to) << c.name;
        EXPECT_TRUE(std::regex_match(saved->header("Date"),
                                     std::regex("(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} "
                                                "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} "
                                                "[0-9]{2}:[0-9]{2}:[0-9]{2} [+-][0-9]{4}")))
            << c.name << ": " << saved->header("Date");
        // Every sender used here ends in "@localhost", so that is the domain of each Message-ID.
        EXPECT_TRUE(std::regex_match(saved->header("Message-ID"), std::regex("<[0-9a-f]{32}@localhost>")))
            << c.name << ": " << saved->header("Message-ID");
        EXPECT_EQ(saved->header("MIME-Version"), "1.0") << c.name;
        EXPECT_EQ(saved->header("Content-Type"), "text/html; charset=UTF-8") << c.name;
        EXPECT_EQ(saved->header("Content-Transfer-Encoding"), "quoted-printable") << c.name;

        // Plain ASCII, no header line over 78 characters, no body line over 76.
        const size_t headEnd = saved->raw.find("\r\n\r\n");
        size_t lineNo = 0;
        // Walks the raw message line by line on CR LF. Lines before the blank line that ends the
        // head may have 78 characters, and lines after it 76.
        for (size_t pos = 0; pos < saved->raw.size(); ++lineNo) {
            size_t eol = saved->raw.find("\r\n", pos);
            if (eol == std::string::npos) eol = saved->raw.size();
            const std::string line = saved->raw.substr(pos, eol - pos);
            EXPECT_LE(line.size(), pos < headEnd ? 78u : 76u) << c.name << ", line " << lineNo << ": " << line;
            for (char ch : line)
                ASSERT_TRUE(static_cast<unsigned char>(ch) >= 0x20 && static_cast<unsigned char>(ch) < 0x7F)
                    << c.name << ", line " << lineNo << " is not printable ASCII: " << line;
            pos = eol + 2;
        }
        EXPECT_NE(log().find(msgField("sendUserMail an")), std::string::npos) << c.name;
    }

    // An independent parser reads every message without a defect, decodes
    // the same texts and finds each Message-ID only once.
    const testsupport::MailCheck check = testsupport::checkWithPython(files);
    EXPECT_EQ(check.status, 0) << check.output;
    const std::string& output = check.output;
    size_t i = 0;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        // Only lines starting with "{" are JSON records, one per file in the order given, and i
        // pairs each record with its file.
        if (!line.starts_with("{")) continue;
        ASSERT_LT(i, files.size()) << output;
        const auto parsed = boost::json::parse(line).as_object();
        const auto saved = testsupport::readReceivedMail(files[i]);
        ASSERT_TRUE(saved);
        EXPECT_EQ(boost::json::value_to<std::string>(parsed.at("subject")), saved->subject) << files[i];
        EXPECT_EQ(boost::json::value_to<std::string>(parsed.at("body")), saved->body) << files[i];
        ++i;
    }
    // Equal counts prove that the parser reported on every file and on no extra one.
    EXPECT_EQ(i, files.size()) << output;
}

TEST_F(SendUserMail, TestModeOnlyForExactlyDefault) {
    struct Case {
        const char* name;
        std::string from, to;
        bool testMode;
    };
    const Case cases[] = {
        {"recipient Default", "absender@example.org", "Default", true},
        {"sender Default", "Default", "mitglied@example.org", true},
        {"recipient default in lower case", "absender@example.org", "default", false},
        {"recipient DEFAULT", "absender@example.org", "DEFAULT", false},
        {"the dummy address itself", "absender@example.org", "dummy@example.org", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = log();
        mail::MailConfig config = serverConfig();
        config.from = c.from;
        // Nothing listens on this port, so only a real connection attempt could turn into an
        // error.
        config.port = closedPort();  // any attempt to connect fails

        const velund::MaybeError err = mail::sendUserMail(config, c.to, "Betreff", "Text");
        // The log only grows after the mark, so cutting off the earlier length leaves just this
        // case's entries.
        const std::string entries = log().substr(before.size());
        // Only the exact spelling "Default", as sender or recipient, selects test mode. In test
        // mode the mail is only logged and success returned; other spellings and the dummy address
        // are sent normally.
        if (c.testMode) {
            EXPECT_FALSE(err) << c.name << ": " << err->text;
            EXPECT_NE(entries.find(msgField("Testbetreib - kein E-Mail-Versand") + " from=" + c.from + " to=" + c.to +
                                   " AppDummymail=dummy@example.org"),
                      std::string::npos)
                << c.name << "\n"
                << entries;
            // No "sendUserMail" entry at all shows that no dialogue was attempted.
            EXPECT_EQ(entries.find("sendUserMail"), std::string::npos) << c.name << ": a dialogue was started\n"
                                                                       << entries;
        } else {
            ASSERT_TRUE(err) << c.name << ": sent although nothing listens";
            EXPECT_NE(entries.find(msgField("sendUserMail:") + " " + c.to + "=\"Host konnte nicht erreicht werden:\""),
                      std::string::npos)
                << c.name << "\n"
                << entries;
        }
    }
}

TEST_F(SendUserMail, FailingStepsAreLoggedAndReturned) {
    struct Case {
        const char* name;
        // A plain function pointer, which captureless lambdas convert to.
        void (*adjust)(mail::MailConfig&);
        std::string recipientPrefix;
        std::string certFile;      // replaces SSL_CERT_FILE when set
        std::string errorStart;    // the returned text starts so
        std::string errorHas;      // and holds this
        std::string wrappedError;  // text of the wrapped error, if any
        std::vector<std::string> logMessages;
    };
    const Case cases[] = {
        {"nothing listens",
         [](mail::MailConfig& c) { c.port = closedPort(); },
         "member",
         "",
         "dial tcp localhost:",
         "refused",
         "",
         {"sendUserMail:"}},
        {"server offers no STARTTLS",
         [](mail::MailConfig& c) { c.port = env("TEST_SMTP_PLAIN_PORT"); },
         "member",
         "",
         "server does not offer STARTTLS",
         "",
         "",
         {"StartTLS schlug fehl"}},
        {"certificate from an unknown CA",
         [](mail::MailConfig&) {},
         "member",
         "/nonexistent/ca.pem",
         "tls: ",
         "",
         "",
         {"StartTLS schlug fehl"}},
        {"certificate for another host name",
         [](mail::MailConfig& c) { c.host = "127.1"; },
         "member",
         "",
         "tls: ",
         "hostname mismatch",
         "",
         {"StartTLS schlug fehl"}},
        {"wrong password",
         [](mail::MailConfig& c) { c.password = "falsches-kennwort"; },
         "member",
         "",
         "535 5.7.8 Authentication credentials invalid",
         "",
         "",
         {"Anmeldung beim Mail-Host schlug fehl"}},
        {"recipient refused",
         [](mail::MailConfig&) {},
         "refuse",
         "",
         "Ungültige E-Mail-Adresse:\n\n",
         "",
         "550 5.1.1 Mailbox unavailable",
         {"Empfänger ungültig:", "Email-Adresse"}},
        {"message refused at the end of data",
         [](mail::MailConfig&) {},
         "nodata",
         "",
         "554 5.6.0 Message refused",
         "",
         "",
         {"Nachricht wurde nicht angenommen"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = log();
        mail::MailConfig config = serverConfig();
        c.adjust(config);
        const std::string to = uniqueAddress(c.recipientPrefix);

        velund::MaybeError err;
        {
            // The override lives only in this block, so SSL_CERT_FILE is restored before the
            // delivery and log checks below.
            std::optional<ScopedEnv> certs;
            if (!c.certFile.empty()) certs.emplace("SSL_CERT_FILE", c.certFile);
            err = mail::sendUserMail(config, to, "Betreff", "Text");
        }
        ASSERT_TRUE(err) << c.name << ": no error returned";
        EXPECT_TRUE(err->text.starts_with(c.errorStart)) << c.name << ": " << err->text;
        EXPECT_NE(err->text.find(c.errorHas), std::string::npos) << c.name << ": " << err->text;
        if (!c.wrappedError.empty()) {
            // The full text is the prefix, the address, a blank line, a space and the server's
            // reply. The wrapped error holds the reply alone.
            EXPECT_EQ(err->text, "Ungültige E-Mail-Adresse:\n\n" + to + "\n\n " + c.wrappedError) << c.name;
            ASSERT_TRUE(err->wrapped) << c.name;
            EXPECT_EQ(err->wrapped->text, c.wrappedError) << c.name;
        }
        // No failure may leave a delivered message behind.
        EXPECT_FALSE(savedMail(to)) << c.name << ": the message was delivered";
        const std::string entries = log().substr(before.size());
        EXPECT_NE(entries.find("level=ERROR"), std::string::npos) << c.name << "\n" << entries;
        for (const std::string& m : c.logMessages)
            EXPECT_NE(entries.find(msgField(m)), std::string::npos) << c.name << ": missing " << m << "\n" << entries;
    }
}

TEST_F(SendUserMail, RefusedRecipientIsNamedInTheLog) {
    const std::string to = uniqueAddress("refuse");
    ASSERT_TRUE(mail::sendUserMail(serverConfig(), to, "Betreff", "Text"));
    // The refused address is logged under "to=", and the server's reply is logged under the key
    // "!BADKEY", as spelled here.
    EXPECT_NE(log().find(msgField("Email-Adresse") + " to=" + to), std::string::npos) << log();
    EXPECT_NE(log().find(msgField("Empfänger ungültig:") + " !BADKEY=\"550 5.1.1 Mailbox unavailable\""),
              std::string::npos)
        << log();
}

TEST_F(SendUserMail, DialogueWithScriptedServer) {
    struct Case {
        const char* name;
        ServerScript script;
        std::string error;                  // empty: success
        std::vector<std::string> commands;  // "AUTH" stands for the expected AUTH PLAIN line
        bool messageSent;
    };
    // A fixed password makes the expected AUTH PLAIN line predictable.
    const mail::MailConfig base = [] {
        mail::MailConfig c = serverConfig();
        c.password = "kennwort";
        return c;
    }();
    const std::string to = "mitglied@example.org";
    // EHLO comes again after STARTTLS. AUTH is sent only inside TLS. BODY=8BITMIME SMTPUTF8 is
    // added only when the second EHLO offers them. QUIT ends even a failed send.
    const std::vector<std::string> fullDialogue = {"EHLO localhost",
                                                   "STARTTLS",
                                                   "EHLO localhost",
                                                   "AUTH",
                                                   "MAIL FROM:<" + base.from + "> BODY=8BITMIME SMTPUTF8",
                                                   "RCPT TO:<" + to + ">",
                                                   "DATA",
                                                   "QUIT"};
    // A refused DATA still ends with QUIT. Without STARTTLS the client quits after the first EHLO
    // and never sends AUTH, though it is offered. A refused EHLO falls back to HELO, which offers
    // nothing. Smuggled plain text stops the client before any further command. A refused greeting
    // gets only QUIT.
    const Case cases[] = {
        {"all steps", ServerScript{}, "", fullDialogue, true},
        {"no 8BITMIME or SMTPUTF8 offered",
         scripted([](ServerScript& s) { s.offerBodyParams = false; }),
         "",
         {"EHLO localhost", "STARTTLS", "EHLO localhost", "AUTH", "MAIL FROM:<" + base.from + ">",
          "RCPT TO:<" + to + ">", "DATA", "QUIT"},
         true},
        {"QUIT unanswered after accepted data is still a success",
         scripted([](ServerScript& s) { s.answerQuit = false; }), "", fullDialogue, true},
        {"DATA command refused: error, nothing written",
         scripted([](ServerScript& s) { s.dataReply = "554 5.5.1 Error: no valid recipients"; }),
         "554 5.5.1 Error: no valid recipients", fullDialogue, false},
        {"AUTH offered but no STARTTLS: credentials never sent",
         scripted([](ServerScript& s) { s.offerStartTls = false; }),
         "server does not offer STARTTLS",
         {"EHLO localhost", "QUIT"},
         false},
        {"EHLO refused: HELO, then no STARTTLS to be had",
         scripted([](ServerScript& s) { s.ehloReply = "502 5.5.2 Error: command not recognized"; }),
         "server does not offer STARTTLS",
         {"EHLO localhost", "HELO localhost", "QUIT"},
         false},
        {"plain text smuggled behind the STARTTLS reply",
         scripted([](ServerScript& s) { s.startTlsReply = "220 2.0.0 Ready to start TLS\r\n250 2.7.0 Eingeschleust"; }),
         "server sent data ahead of the TLS handshake",
         {"EHLO localhost", "STARTTLS"},
         false},
        {"greeting refused",
         scripted([](ServerScript& s) { s.greeting = "554 5.3.2 Dienst nicht verfügbar"; }),
         "554 5.3.2 Dienst nicht verfügbar",
         {"QUIT"},
         false},
        {"multi-line refusal keeps every line", scripted([](ServerScript& s) {
             // "550-" marks a continuation line and "550 " the last one. The expected error joins
             // them with '\n' and drops the repeated code; the data was still transmitted.
             s.endOfDataReply = "550-5.7.1 Nachricht abgelehnt\r\n550 5.7.1 Spamverdacht";
         }),
         "550 5.7.1 Nachricht abgelehnt\n5.7.1 Spamverdacht", fullDialogue, true},
        {"server never greets: the step time runs out",
         scripted([](ServerScript& s) { s.greet = false; }),
         "i/o timeout",
         {},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.script);
        mail::MailConfig config = base;
        config.port = server.port();
        // A one-second step time keeps the silent-server case short.
        config.stepTimeoutSeconds = 1;

        // The body begins with a dot to check its quoted-printable form below.
        const velund::MaybeError err = mail::sendUserMail(config, to, "Betreff", ".Text");
        if (c.error.empty())
            EXPECT_FALSE(err) << c.name << ": " << err->text;
        else if (!err)
            ADD_FAILURE() << c.name << ": no error, expected " << c.error;
        else
            EXPECT_TRUE(err->text.ends_with(c.error)) << c.name << ": " << err->text;

        std::vector<std::string> expected = c.commands;
        for (std::string& line : expected)
            if (line == "AUTH")
                line = "AUTH PLAIN " + mail::detail::base64(std::string(1, '\0') + base.from + '\0' + base.password);
        // commands() joins the server thread, so it waits until the client has gone.
        EXPECT_EQ(server.commands(), expected) << c.name;
        if (c.messageSent) {
            // The recorded data starts right after the 354 reply, so the first header must be
            // From.
            EXPECT_TRUE(server.data().starts_with("From: " + base.from + "\r\nTo: " + to + "\r\nDate: ")) << c.name;
            // The quoted-printable body writes a leading dot as =2E.
            EXPECT_NE(server.data().find("\r\n\r\n=2EText</br>"), std::string::npos) << c.name;
            // The last line is the footer's closing link, followed by the end-of-data line.
            EXPECT_TRUE(server.data().ends_with("</a>\r\n.\r\n")) << c.name;
        } else
            EXPECT_EQ(server.data(), "") << c.name;
    }
}

}  // namespace
}  // namespace mailtest
