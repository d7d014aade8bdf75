// "/login": the sign-in page and the issue of one-time codes.

#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "auth/attempts.h"
#include "auth/base_page.h"
#include "auth/handlers.h"
#include "auth/mail_limits.h"
#include "auth/session.h"
#include "base/civil_time.h"
#include "base/text.h"
#include "logging/logger.h"
#include "mail/mail.h"
#include "view/page_data.h"
#include "view/render.h"

namespace auth {
namespace {

constexpr const char* kLoginTemplate = "templates/login.html";
constexpr long kCodeSeconds = 600;

constexpr const char* kSelectMembers =
    "SELECT id, name, email, is_admin FROM users WHERE name = ? or email = ? ORDER BY id";
constexpr const char* kStoreCode =
    "INSERT INTO users (email, name,  otp_code, otp_expiry, is_admin) VALUES (?, ?, ?, ?, 0) "
    "ON DUPLICATE KEY UPDATE name = VALUES(name),\totp_code = VALUES(otp_code), otp_expiry = VALUES(otp_expiry)";
constexpr const char* kSelectMaxId = "SELECT max(id) FROM users";
constexpr const char* kMakeFirstAdmin = "update users set is_admin = 1 where id = 1";

constexpr const char* kMsgShortName = "❌ Name muss mindestens 3 Zeichen lang sein.";
constexpr const char* kMsgEmailMissing = "❌ Angaben zur E-Mail sind erforderlich";
constexpr const char* kMsgEmailInvalid = "❌ ungültige Email-Adresse: ";
constexpr const char* kMsgLookupFailed = "❌ Datenbankfehler bei Userabfrage ";
constexpr const char* kMsgNameTaken = "❌ Benutzername bereits vorhanden";
constexpr const char* kMsgMailFailed = "❌ Fehler beim E-Mail-Versand: ";
constexpr const char* kMsgTooMany =
    "❌ Zu viele Anfragen – bitte in einigen Minuten erneut versuchen. Ein bereits zugeschickter Code gilt weiter.";

struct StoredMember {
    int64_t id = 0;
    std::string name, email;
    bool isAdmin = false;
};

void replyJson(http::Response& w, unsigned status, const view::ValidationErrors& v) {
    w.setHeader("Content-Type", "application/json");
    w.writeHeader(status);
    w.write(view::toJson(v));
}

// The stored members whose name or address matches what was entered, and
// the mails that warn them, and what the address field is told.
struct Mail {
    std::string to, betreff, inhalt;
};

struct Lookup {
    std::vector<StoredMember> users;
    int uebereinstimmung = 0;
    int anzahlemail = 0;
    // The warning to the member whose name or address was used; it goes out
    // only when the mail limits allow the request.
    std::optional<Mail> warning;
    int64_t warnedId = 0;
    // Appended to the address field's errors; empty when there is none.
    std::string emailError;
};

Lookup lookUpMember(context::App& app, const http::Request& r, const std::string& name, const std::string& email) {
    Lookup found;
    auto rows = app.db->query(kSelectMembers, {name, email});
    if (!rows) {
        LOG_ERROR("DB-Fehler", rows.error());
        found.emailError = kMsgLookupFailed + email;
        return found;
    }
    for (const auto& row : rows->rows) {
        StoredMember m;
        // A column that cannot be read leaves its field empty.
        if (auto v = row.integer(0)) m.id = *v;
        if (auto v = row.text(1)) m.name = *v;
        if (auto v = row.text(2)) m.email = *v;
        if (auto v = row.boolean(3)) m.isAdmin = *v;
        if (m.name == name) ++found.uebereinstimmung;
        if (m.email == email) ++found.anzahlemail;
        LOG_DEBUG("handleLogin", "id", m.id, "name", m.name, "email", m.email);
        found.users.push_back(std::move(m));
    }

    const std::string& dummy = app.settings.AppDummymail;
    LOG_DEBUG("handleLogin", "anzahlUsers", static_cast<int64_t>(found.users.size()));
    LOG_INFO("handleLogin", "name", name, "email", email, "Appdummymail", dummy, "anzahlUsers",
             std::to_string(found.users.size()), "anzahlemail", std::to_string(found.anzahlemail), "uebereinstimmung",
             std::to_string(found.uebereinstimmung));

    std::string ip = getIP(r);
    // Values typed by anonymous visitors go into HTML mails: escape them all.
    using velund::htmlEscape;

    // The name belongs to somebody else: refuse, and tell that member.
    if (found.users.size() == 1 && found.anzahlemail != 1) {
        const StoredMember& owner = found.users.front();
        found.emailError += kMsgNameTaken;
        LOG_INFO("User/E-Mail bereits vorhanden", "name", name, "email", email, "Appdummymail", dummy,
                 "uebereinstimmung", std::to_string(found.uebereinstimmung), "verwendet von", owner.name);
        found.warnedId = owner.id;
        found.warning = Mail{owner.email, "Login vergessen",
                             // The wording is kept exactly as members know this mail.
                             "Misslungene Anmeldeversuch von IP-Adresse:" + htmlEscape(ip) +
                                 "\n\nDas soeben verwendete <b>Login: " + htmlEscape(name) +
                                 " war falsch</b>.\nHier dein hinterlegtes Login: " + htmlEscape(owner.name) +
                                 ".\n\nSollte der Anmeldeversuch nicht von Dir kommen, wurde Deine E-Mail-Adresse "
                                 "unberechtigerweise benutzt !"};
    }

    // The address is stored under another name: the store below renames
    // the member, who is told so.
    if (email != "Default" && found.anzahlemail > 0 && found.uebereinstimmung == 0) {
        const StoredMember& owner = found.users.front();
        LOG_INFO("User/E-Mail bereits vorhanden", "name", name, "email", email, "verwendet von", owner.name,
                 "IP-Adresse", ip);
        found.warnedId = owner.id;
        found.warning = Mail{
            owner.email, "Aktualisierung Login",
            "Es wurde soeben ein Anmeldeversuch von der IP-Adresse " + htmlEscape(ip) + " festgestellt." +
                "\nDabei wurde zwar deine E-Mail-Adresse, aber ein anderer Login-Name verwendet." +
                "\nDadurch wurde eine automatische Aktualisierung des Datenbankeintrages durchgeführt." +
                "\n\nNeuer Login-Name: <b>" + htmlEscape(name) + "</b>" + "\nalter Wert: " + htmlEscape(owner.name) +
                "\n\nSollte der Anmeldeversuch nicht von Dir kommen, wurde Deine E-Mail-Adresse "
                "unberechtigerweise benutzt !" +
                "\n\n\nFalls diese Änderung durch einen Tippfehler beim Login-Namen verursacht wurde, "
                "kannst Du durch eine erneute Neuanmeldung mit dem gewünschten Login-Namen eine "
                "mochmalige Aktualisierung der Daten durchführen."};
    }
    return found;
}

view::ValidationErrors tooMany() {
    view::ValidationErrors v;
    v.Errors["anfrage"] = kMsgTooMany;
    return v;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The client address without the port of the connection, so that one client
// counts as one whether or not a proxy names it.
std::string clientAddress(const http::Request& r) {
    std::string ip = getIP(r);
    if (ip != r.peer()) return ip;
    size_t colon = ip.rfind(':');
    return colon == std::string::npos ? ip : ip.substr(0, colon);
}

// Whether a row with this name or (real) address exists: the database
// compares without regard to letter case, so a row that differs only in case
// is the same member to it.
bool storesNewMember(const Lookup& found, const std::string& name, const std::string& email) {
    for (const auto& m : found.users) {
        if (lower(m.name) == lower(name)) return false;
        if (email != "Default" && lower(m.email) == lower(email)) return false;
    }
    return true;
}

// Checks the request's mails and new member against the login's mail limits
// and counts them when they are allowed. Mails to "Default" are never sent
// and so never counted. Logs the refusal (without the code).
bool mailsAllowed(context::App& app, const http::Request& r, const std::string& name, const std::string& email,
                  const Lookup& found, bool storesCode) {
    LoginMailLimiter::Plan plan;
    plan.clientAddress = clientAddress(r);
    auto mailTo = [&plan](const std::string& address) {
        if (address == "Default") return;
        ++plan.mails;
        std::string key = "@" + lower(address);
        if (std::find(plan.memberKeys.begin(), plan.memberKeys.end(), key) == plan.memberKeys.end())
            plan.memberKeys.push_back(std::move(key));
    };
    if (found.warning) {
        mailTo(found.warning->to);
        if (found.warning->to != "Default") plan.memberKeys.push_back("#" + std::to_string(found.warnedId));
    }
    if (storesCode) {
        plan.createsMember = storesNewMember(found, name, email);
        if (email != "Default") {
            mailTo(email);
            // Every row found may be the one the code is stored on.
            for (const auto& m : found.users) plan.memberKeys.push_back("#" + std::to_string(m.id));
        }
    }

    auto outcome = loginMailLimiter().tryAcquire(plan, app.settings.loginMailLimits);
    if (outcome.verdict == LoginMailLimiter::Verdict::Allowed) return true;
    LOG_INFO("Login-Mail begrenzt", "Grenze", verdictText(outcome.verdict), "name", name, "email", email, "IP-Adresse",
             plan.clientAddress);
    if (outcome.reportServerLimit)
        LOG_ERROR("Obergrenze der Login-Mails je Stunde erreicht, weitere Anmeldungen werden abgewiesen",
                  "APP_LOGIN_MAILS_PER_HOUR", int64_t{app.settings.loginMailLimits.perHour});
    return false;
}

void issueCode(context::App& app, const http::Request& r, http::Response& w) {
    std::string email = r.formValue("email");
    std::string name = r.formValue("name");

    std::string code = generateOTP(app, email);
    const std::string& testCode = app.settings.testCode;
    if (!testCode.empty() && app.settings.database.name == "testgruppe" && name == "Organisator") code = testCode;

    velund::CivilTime expiry = velund::localTime(std::time(nullptr) + kCodeSeconds);
    LOG_DEBUG("Benutzerformular liefert",
              logging::group("user", {logging::attr("name", name), logging::attr("email", email),
                                      logging::attr("expiry", velund::germanText(expiry))}),
              logging::group("request", {logging::attr("ip", r.header("X-Forwarded-For"))}));

    view::ValidationErrors v;
    auto& errs = v.Errors;
    if (name.size() < 3) {
        errs["name"] = kMsgShortName;
        LOG_INFO(kMsgShortName);
    }
    if (email.empty()) {
        errs["email"] = kMsgEmailMissing;
        LOG_INFO(kMsgEmailMissing);
    }
    if (!mail::isEmailValid(email)) {
        errs["email"] += kMsgEmailInvalid + email;
        LOG_INFO(errs["email"]);
    }

    if (email == app.settings.AppDummymail) email = "Default";

    Lookup found;
    if (!email.empty()) found = lookUpMember(app, r, name, email);
    if (!found.emailError.empty()) errs["email"] += found.emailError;

    const bool storesCode = errs.empty() && !code.empty();
    if (!mailsAllowed(app, r, name, email, found, storesCode)) {
        replyJson(w, 429, tooMany());
        return;
    }
    if (const auto& m = found.warning) app.sendMail(m->to, m->betreff, m->inhalt);

    if (!errs.empty()) {
        replyJson(w, 422, v);
        return;
    }

    // generateOTP has no code to give when the random source fails; storing
    // an empty code would let an empty entry sign in.
    if (code.empty()) {
        w.writeHeader(500);
        return;
    }

    auto stored = app.db->exec(kStoreCode, {email, name, code, velund::minuteText(expiry)});
    if (!stored) {
        LOG_ERROR("699: DB Fehler:", stored.error());
        w.writeHeader(500);
        return;
    }
    // The stored row is one of those found (or new): each of them starts
    // its tries afresh; a member that got no new code keeps a void one.
    for (const auto& m : found.users) codeAttempts().codeIssued(m.id);

    auto maxId = app.db->queryRow(kSelectMaxId);
    bool first = false;
    if (!maxId) {
        LOG_ERROR("DB-Fehler", maxId.error());
    } else if (auto id = maxId->integer(0)) {
        first = *id == 1;
    }
    if (first) {
        LOG_INFO("711: erster Benutzer, deshalb Admin.", "is_admin", int64_t{1});
        auto made = app.db->exec(kMakeFirstAdmin);
        if (!made) {
            LOG_ERROR("699: DB Fehler:", made.error());
            w.writeHeader(500);
            return;
        }
    }

    LOG_INFO("Sende Code", logging::group("user", {logging::attr("email", email)}));
    auto sent = app.sendMail(email, "Zugangscode",
                             "Dein Zugangscode für die Anmeldung lautet: <b>" + velund::htmlEscape(code) +
                                 "</b>\n\n Er gilt bis " + velund::germanText(expiry) + " Uhr.");
    if (sent) {
        LOG_INFO("Einmal-Code konnte nicht gesendet werden: ", *sent);
        errs["email"] += kMsgMailFailed + sent->text;
        replyJson(w, 422, v);
        return;
    }
    replyJson(w, 200, v);
}

}  // namespace

void handleLogin(context::App& app, const http::Request& r, http::Response& w) {
    // The doubled "startet" is kept exactly as log readers know it.
    LOG_DEBUG("handleLogin startet startet", "ip", getIP(r) + r.header("X-Forwarded-For"), "r.Method",
              std::string(r.method()));
    if (app.portal.learn(r.host())) LOG_DEBUG("handleLogin", "AppURL", app.portal.get());

    const view::PageData data = basePage(app, "Login");

    if (r.method() == "GET")
        view::renderLoginPage(w, kLoginTemplate, data);
    else if (r.method() == "POST")
        issueCode(app, r, w);
    else
        view::renderPage(w, kLoginTemplate, data);
}

std::string generateOTP(const context::App& app, const std::string& email) {
    bool dummy = email == app.settings.AppDummymail || email == "Default";

    std::string code;
    unsigned char bytes[3];
    if (RAND_bytes(bytes, sizeof bytes) == 1) {
        unsigned n = (unsigned{bytes[0]} << 16) | (unsigned{bytes[1]} << 8) | unsigned{bytes[2]};
        char buf[16];
        std::snprintf(buf, sizeof buf, "%08u", n);
        code = buf;
    } else if (!dummy) {
        LOG_ERROR("generateOTP", "error", "Zufallsquelle nicht verfügbar");
    }

    if (dummy) {
        velund::CivilTime today = velund::localNow();
        char buf[40];
        std::snprintf(buf, sizeof buf, "%04d%02d%02d", today.year, today.month, today.day);
        code = buf;
        LOG_ERROR("generateOTP");
    }
    return code;
}

}  // namespace auth
