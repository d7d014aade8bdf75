// Creating, changing and deleting events. Every member with an address is
// told by a background mail; the reply never waits for those mails.

#include <functional>
#include <optional>
#include <string>

#include "admin/common.h"
#include "admin/handlers.h"
#include "auth/session.h"
#include "base/civil_time.h"
#include "base/text.h"
#include "logging/logger.h"
#include "pages/rows.h"
#include "view/page_data.h"

namespace admin {
namespace {

using detail::fill;
using velund::htmlEscape;

constexpr const char* kInsertEvent = "INSERT INTO events (termin,title) VALUES (?,?)";
constexpr const char* kRegisterEveryone =
    "INSERT INTO registrations (event_id, user_id, status) SELECT ?, id, 'offen' FROM users WHERE email IS NOT NULL";
constexpr const char* kSelectRecipients = "SELECT email FROM users WHERE email IS NOT NULL AND email != ''";
constexpr const char* kSelectEvent = "SELECT id, termin, title FROM events where id = ?";
constexpr const char* kUpdateEvent = "UPDATE events set termin = ?, title = ? WHERE id = ?";
constexpr const char* kDeleteEvent = "delete from events WHERE id = ?";
constexpr const char* kDeleteRegistrations = "DELETE FROM registrations WHERE event_id = ?";

// The mail texts keep the indentation of the markup they were cut from: each
// line starts with a line feed and five tabs. The mails are HTML, so the
// break after "Hallo!" is markup: a line feed would show as a blank.
constexpr const char* kCreatedText =
    "\n\t\t\t\t\t<h3>Eine neue Veranstaltung wurde geplant!</h3>"
    "\n\t\t\t\t\t<p>Hallo!<br><br>Es gibt Neuigkeiten:<br> <b>%s</b>&nbsp;<b>%s</b> <br><br>wurde soeben angelegt.</p>"
    "\n\t\t\t\t\t<p>Bitte logge dich ein, um Deine Teilnahme zu verwalten: <a href=\"%s\">%s</a></p>"
    "\n\t\t\t\t";
constexpr const char* kChangedText =
    "\n\t\t\t\t\t<h3>Folgende Veranstaltung wurde geändert</h3>"
    "\n\t\t\t\t\t<p>Hallo!<br><br>Es gibt eine Änderung:<br><br>alt: %s&nbsp;%s<br><b>neu: %s&nbsp;%s</b></p>"
    "\n\t\t\t\t";
constexpr const char* kDeletedText =
    "\n\t\t\t\t\t<h3>Folgende Veranstaltung wurde gelöscht</h3>"
    "\n\t\t\t\t\t<p>Hallo!<br><br>Es gibt Neuigkeiten:<br> <b>%s</b>&nbsp;<b>%s</b> <br><br>wurde soeben gelöscht.</p>"
    "\n\t\t\t\t";

struct Notification {
    std::string betreff;
    std::string inhalt;
};

// The one place that mails the whole group. compose runs once the recipients
// are known; when it yields nothing, nobody is mailed. Each recipient gets a
// background task of its own; a row that cannot be read is skipped. Returns
// the error of the recipient query.
velund::MaybeError notifyAllMembers(context::App& app, const std::function<std::optional<Notification>()>& compose) {
    auto recipients = app.db->query(kSelectRecipients);
    if (!recipients) return recipients.error();
    std::optional<Notification> mail = compose();
    if (!mail) return std::nullopt;
    for (const storage::Row& row : recipients->rows) {
        auto to = row.text(0);
        if (!to) continue;
        app.sendMailInBackground(*to, mail->betreff, mail->inhalt);
    }
    return std::nullopt;
}

// Reads the event as stored. Termin is the stored DATETIME as RFC 3339 text.
// On failure the fields before the unreadable one are filled, the rest stay
// empty.
pages::RowRead<view::Event> storedEvent(context::App& app, const std::string& id) {
    auto row = app.db->queryRow(kSelectEvent, {id});
    if (!row) return {view::Event{}, row.error()};
    return pages::readEvent(*row);
}

// The stored date of an event read by readEvent; the zero date when it
// cannot be parsed (also when the read failed).
velund::CivilTime storedTime(const view::Event& event) {
    return velund::parseRFC3339(event.Termin).value_or(velund::kZeroTime);
}

}  // namespace

void handleAdminCreateEvent(context::App& app, const http::Request& r, http::Response& w) {
    LOG_DEBUG("handleCreateEvent startet", "r.Method", r.method());
    if (!detail::isPost(r)) {
        http::redirect(w, "/");
        return;
    }
    const std::string title = r.formValue("title");
    const std::string termin = r.formValue("termin");

    const auto session = auth::checkUser(app, r);
    const int64_t userId = session ? session->userId : 0;
    LOG_DEBUG("handleCreateEvent",
              logging::group("Event", {logging::attr("UserSitzung", std::to_string(userId)),
                                       logging::attr("termin", termin), logging::attr("title", title)}));
    if (!session) {
        auth::redirectToLogin(w);
        return;
    }
    if (!detail::requireAdmin(app, w, userId)) return;

    // Without the new id there is nothing to register and nowhere to go.
    auto inserted = app.db->exec(kInsertEvent, {termin, title});
    if (!inserted) {
        LOG_ERROR("DB Fehler:", inserted.error());
        w.writeHeader(500);
        return;
    }
    const auto newEventID = static_cast<int64_t>(inserted->lastInsertId);

    // Ignored on failure: the event stands even when not every member could
    // be entered for it.
    (void)app.db->exec(kRegisterEveryone, {newEventID});

    notifyAllMembers(app, [&]() -> std::optional<Notification> {
        // A date the form cannot have sent (seconds, other shapes) is stored
        // as the database reads it, but announced to nobody.
        auto when = velund::parseFormDateTime(termin);
        if (!when) return std::nullopt;
        const std::string portal = htmlEscape(app.portal.get());
        return Notification{"Neue Veranstaltung: " + title,
                            fill(kCreatedText, {velund::germanText(*when), htmlEscape(title), portal, portal})};
    });

    http::redirect(w, "/?event_id=" + std::to_string(newEventID));
}

void handleAdminEditEvent(context::App& app, const http::Request& r, http::Response& w) {
    LOG_DEBUG("handleAdminEditEvent startet", "r.Method", r.method());
    if (!detail::isPost(r)) {
        http::redirect(w, "/");
        return;
    }
    const std::string id = r.formValue("event_id");
    const std::string title = r.formValue("title");
    const std::string termin = r.formValue("termin");

    const auto session = auth::checkUser(app, r);
    const int64_t userId = session ? session->userId : 0;
    LOG_DEBUG("handleEditEvent",
              logging::group("Event", {logging::attr("UserSitzung", std::to_string(userId)), logging::attr("id", id),
                                       logging::attr("termin", termin), logging::attr("title", title)}));
    if (!session) {
        auth::redirectToLogin(w);
        return;
    }
    if (!detail::requireAdmin(app, w, userId)) return;

    // The mail names the old and the new state, so both are read as stored.
    const auto altRead = storedEvent(app, id);
    if (altRead.error) LOG_ERROR("DB-Fehler", *altRead.error);
    if (auto updated = app.db->exec(kUpdateEvent, {termin, title, id}); !updated)
        LOG_INFO("DB-FEHLER", updated.error());
    const auto neuRead = storedEvent(app, id);
    if (neuRead.error) LOG_INFO("DB-FEHLER", *neuRead.error);
    const view::Event& alt = altRead.record;
    const view::Event& neu = neuRead.record;

    const velund::CivilTime altTime = storedTime(alt);
    const velund::CivilTime neuTime = storedTime(neu);
    LOG_INFO("Termin alt", "vorher", alt.Termin);
    LOG_INFO("Termin alt", "konvertiert", logging::TimeValue{altTime});

    auto err = notifyAllMembers(app, [&]() -> std::optional<Notification> {
        return Notification{"geänderte Veranstaltung: " + title,
                            fill(kChangedText, {velund::germanText(altTime), htmlEscape(alt.Title),
                                                velund::germanText(neuTime), htmlEscape(neu.Title)})};
    });
    if (err) LOG_INFO("DB-FEHLER", *err);

    http::redirect(w, "/?event_id=" + id);
}

void handleAdminDeleteEvent(context::App& app, const http::Request& r, http::Response& w) {
    LOG_DEBUG("handleAdminDeleteEvent startet", "r.Method", r.method());
    const std::string id = r.formValue("event_id");

    const auto session = auth::checkUser(app, r);
    const int64_t userId = session ? session->userId : 0;
    // Read before anything is decided, so the log shows what was asked for.
    const view::Event loesch = storedEvent(app, id).record;
    LOG_DEBUG("handleDeleteEvent",
              logging::group("Event", {logging::attr("UserSitzung", std::to_string(userId)), logging::attr("id", id),
                                       logging::attr("termin", loesch.Termin), logging::attr("title", loesch.Title)}));
    if (!session) {
        auth::redirectToLogin(w);
        return;
    }
    if (!detail::requireAdmin(app, w, userId)) return;

    if (auto deleted = app.db->exec(kDeleteEvent, {id}); !deleted) LOG_ERROR("DB-Fehler", deleted.error());
    if (auto deleted = app.db->exec(kDeleteRegistrations, {id}); !deleted) LOG_ERROR("DB-Fehler", deleted.error());

    notifyAllMembers(app, [&]() -> std::optional<Notification> {
        // No stored date means no such event: there is nothing to announce.
        auto when = velund::parseRFC3339(loesch.Termin);
        if (!when) return std::nullopt;
        return Notification{"gelöschte Veranstaltung: " + loesch.Title,
                            fill(kDeletedText, {velund::germanText(*when), htmlEscape(loesch.Title)})};
    });

    http::redirect(w, "/");
}

}  // namespace admin
