// Adding, changing and deleting members. Each handler tells the member
// concerned by mail; editing waits for that mail because its reply depends
// on whether the member could be informed.

#include <string>

#include "admin/common.h"
#include "admin/handlers.h"
#include "auth/base_page.h"
#include "auth/handlers.h"
#include "auth/registration.h"
#include "auth/session.h"
#include "base/civil_time.h"
#include "base/text.h"
#include "context/settings.h"
#include "logging/logger.h"
#include "pages/rows.h"
#include "view/page_data.h"
#include "view/render.h"

namespace admin {
namespace {

using velund::htmlEscape;

// A name or address that exists already updates that member: the new name,
// code and expiry replace the old ones, address and flag stay.
constexpr const char* kInsertUser =
    "INSERT INTO users (email, name, is_admin, otp_code, otp_expiry) VALUES (?, ?, ?, ?, ?) "
    "ON DUPLICATE KEY UPDATE name = VALUES(name),\totp_code = VALUES(otp_code), otp_expiry = VALUES(otp_expiry)";
constexpr const char* kUpdateUser = "UPDATE users SET name = ?, email = ?, is_admin = ? WHERE id = ?";
constexpr const char* kSelectUser = "SELECT id, name, email, is_admin FROM users where id = ?";
constexpr const char* kDeleteUserStatements[] = {
    "DELETE FROM registrations WHERE user_id = ?",
    "DELETE FROM sessions WHERE user_id = ? ",
    "DELETE FROM users WHERE id = ? ",
};

// A code issued with a new member is valid for ten minutes.
constexpr long kCodeLifetimeSeconds = 600;

std::string addedText(const std::string& name, const std::string& txtAdmin, int64_t userId) {
    return "Es wurde folgender Datensatz angelegt:"
           "\n<table>"
           "\n<tr><td>Name</td><td>" +
           htmlEscape(name) +
           "</td></tr>"
           "\n<tr><td>Adminzugriff</td><td>" +
           txtAdmin +
           "</td></tr>"
           "\n</table>"
           "\n\nDie Eintragung wurde durchgeführt von der UserID " +
           std::to_string(userId);
}

std::string deletedText(const view::Member& loesch, int64_t userId) {
    return "Es wurde folgender Datensatz gelöscht:"
           "<table>"
           "<tr><td>ID</td><td>" +
           htmlEscape(loesch.ID) +
           "</td></tr>"
           "<tr><td>Name</td><td>" +
           htmlEscape(loesch.Name) +
           "</td></tr>"
           "<tr><td>E-Mail</td><td>" +
           htmlEscape(loesch.EMail) +
           "</td></tr>"
           "<tr><td>Adminzugriff</td><td>" +
           (loesch.IsAdmin ? "ja" : "nein") +
           "</td></tr>"
           "</table>"
           "\nEs wurden auch alle Zuordnungen zu Veranstaltungen gelöscht"
           "\n\nDie Löschung wurde durchgeführt von der UserID " +
           std::to_string(userId) + "\n\nEine Neuanmeldung am Portal ist jederzeit möglich.";
}

// Reads the member as stored; what cannot be read stays empty.
view::Member storedMember(context::App& app, const std::string& userId) {
    auto row = app.db->queryRow(kSelectUser, {userId});
    if (!row) return {};
    return pages::readMember(*row).record;
}

}  // namespace

void handleAdminAddUser(context::App& app, const http::Request& r, http::Response& w) {
    // "Adduser" is kept exactly as log readers know it.
    LOG_DEBUG("handleAdminAdduser startet", "r.Method", r.method());
    if (!detail::isPost(r)) return;  // an empty reply

    const std::optional<int64_t> signedIn = auth::signedInOrRedirect(app, r, w);
    if (!signedIn) return;
    const int64_t userId = *signedIn;
    if (!detail::requireAdmin(app, w, userId)) return;

    const std::string name = r.formValue("name");
    const std::string email = r.formValue("email");
    const std::string isAdmin = r.formValue("is_admin");

    // Any ticked value grants the flag, but the summary says "ja" only for
    // the form's own value "1".
    // Both "Test" entries look like leftovers but are kept exactly as log
    // readers know them.
    LOG_INFO("Test", "isAdmin", isAdmin, "intisAdmin", 0);
    // A member without an own address is never stored as administrator.
    const int64_t intisAdmin = isAdmin.empty() || !auth::hasOwnAddress(app, email) ? 0 : 1;
    LOG_INFO("Test", "isAdmin", isAdmin, "intisAdmin", intisAdmin);
    const std::string txtAdmin = isAdmin == "1" && intisAdmin == 1 ? "ja" : "nein";

    const std::string eventId = r.formValue("event_id");
    // The member never gets this code; signing in issues a fresh one.
    const std::string code = auth::generateOTP(app, email);
    const std::string expiry = velund::minuteText(velund::localNow(kCodeLifetimeSeconds));

    auto inserted = app.db->exec(kInsertUser, {email, name, intisAdmin, code, expiry});
    if (!inserted) {
        LOG_ERROR("DB Fehler:", inserted.error());
        w.writeHeader(500);
        return;
    }

    // One affected row is a new member; two (or none) an existing one whose
    // name or code was replaced, whose entries stay as they are.
    if (inserted->rowsAffected == 1 && inserted->lastInsertId > 0) {
        if (auto err = auth::registerForFutureEvents(app, static_cast<int64_t>(inserted->lastInsertId)))
            LOG_ERROR("DB Fehler:", *err);
    }

    if (!email.empty())
        app.sendMailInBackground(email, "Neuanlage eines Datensatzes", addedText(name, txtAdmin, userId));

    http::redirect(w, "/?event_id=" + eventId);
}

void handleAdminEditUser(context::App& app, const http::Request& r, http::Response& w) {
    LOG_DEBUG("handleAdminEditUser startet", "r.Method", r.method());

    const std::optional<int64_t> signedIn = auth::signedInOrRedirect(app, r, w);
    if (!signedIn) return;
    const int64_t userId = *signedIn;
    if (!detail::requireAdmin(app, w, userId)) return;

    view::PageData data = auth::basePage(app, "Verwaltung");

    if (!detail::isPost(r)) return;  // an empty reply

    const std::string editedId = r.formValue("user_id");
    const std::string name = r.formValue("name");
    const std::string email = r.formValue("email");
    const std::string eventId = r.formValue("event_id");
    // An unticked check box sends nothing; a ticked one without value "on".
    // A member without an own address is never stored as administrator.
    const int64_t flag = r.formValue("is_admin") == "on" && auth::hasOwnAddress(app, email) ? 1 : 0;

    // The member is told the posted values even when they were not stored.
    if (auto updated = app.db->exec(kUpdateUser, {name, email, flag, editedId}); !updated)
        LOG_ERROR("DB-Fehler", updated.error());

    if (!email.empty()) {
        // Mail delivery puts the group name in front of every subject.
        const std::string betreff = "Aktualisierung Benutzerdaten";
        const std::string inhalt =
            "Deine Benutzerdaten wurden aktualisiert:\n\nLogin:" + htmlEscape(name) + "\nE-Mail: " + htmlEscape(email);
        if (auto err = app.sendMail(email, betreff, inhalt)) {
            LOG_ERROR("Anwender konnte nicht informiert werden: ", *err);
            data.ErrorCode = *err;
            w.writeHeader(422);
            view::renderPage(w, "templates/error.html", data);
            return;
        }
    }

    http::redirect(w, "/?event_id=" + eventId);
}

void handleAdminDeleteUser(context::App& app, const http::Request& r, http::Response& w) {
    LOG_DEBUG("handleAdminDeleteUser startet", "r.Method", r.method());

    const std::optional<int64_t> signedIn = auth::signedInOrRedirect(app, r, w);
    if (!signedIn) return;
    const int64_t userId = *signedIn;
    if (!detail::requireAdmin(app, w, userId)) return;

    // The overview's deletion links carry both ids in the query; a form body
    // is not consulted.
    const std::string deletedId = r.queryValue("user_id");
    const std::string eventId = r.queryValue("event_id");

    const view::Member loesch = storedMember(app, deletedId);
    const std::string inhalt = deletedText(loesch, userId);
    // Both mails go out whatever the deletes below do; the copy keeps the
    // sender's mailbox as a record of deletions.
    app.sendMailInBackground(loesch.EMail, "Löschung eines Datensatzes", inhalt);
    app.sendMailInBackground(app.settings.smtp.email, "Löschung eines Datensatzes copy", inhalt);

    bool failed = false;
    for (const char* statement : kDeleteUserStatements) {
        if (auto deleted = app.db->exec(statement, {deletedId}); !deleted) {
            LOG_ERROR("DB-Fehler ", deleted.error());
            failed = true;
        }
    }
    if (failed) {
        http::error(w, "DB-Fehler", 401);
        return;
    }

    // Compared as text: "07" deletes member 7 but is not taken for oneself.
    if (deletedId == std::to_string(userId)) {
        http::redirect(w, "/logout");
        return;
    }
    http::redirect(w, "/?event_id=" + eventId);
}

}  // namespace admin
