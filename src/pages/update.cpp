// The member's own answer for one event, stored as sent: the overview's
// buttons send the three known statuses, and the database's column types
// decide what else it takes.

#include <string>

#include "auth/session.h"
#include "logging/logger.h"
#include "pages/handlers.h"
#include "storage/db.h"

namespace pages {
namespace {

constexpr std::string_view kUpsertRegistration =
    "INSERT INTO registrations (event_id, user_id, status) VALUES (?, ?, ?) ON DUPLICATE KEY UPDATE status = ?";

}  // namespace

void handleUpdateTeilnahme(context::App& app, const http::Request& r, http::Response& w) {
    LOG_DEBUG("handleUpdateTeilnahme startet", "r.Method", std::string(r.method()));

    const std::optional<int64_t> signedIn = auth::signedInOrRedirect(app, r, w);
    if (!signedIn) return;
    const int64_t userID = *signedIn;
    LOG_DEBUG("Sitzung", "UserSitzung", userID);

    const std::string eventID = r.formValue("event_id");
    const std::string status = r.formValue("status");
    LOG_DEBUG("Eingabeformular liefert",
              logging::group("userTeilnahme", {logging::attr("eventIT", eventID), logging::attr("status", status)}));

    // The SQL log records a failure; the member simply sees the unchanged
    // answer on the overview.
    app.db->exec(kUpsertRegistration, {eventID, userID, status, status});

    http::redirect(w, "/?event_id=" + eventID);
}

}  // namespace pages
