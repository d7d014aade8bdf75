// "Neue Adresse erzeugen": a new secret for the member's calendar feed. The
// old address stops working at once; calendar programs subscribed to it
// then get 404.

#include <string>

#include "auth/session.h"
#include "logging/logger.h"
#include "pages/calendar_store.h"
#include "pages/handlers.h"
#include "pages/overview.h"

namespace pages {

void handleKalenderAdresse(context::App& app, const http::Request& r, http::Response& w) {
    LOG_DEBUG("handleKalenderAdresse startet", "r.Method", std::string(r.method()));
    const std::optional<int64_t> signedIn = auth::signedInOrRedirect(app, r, w);
    if (!signedIn) return;
    const int64_t userID = *signedIn;
    // Back to the event the member was looking at, at the feed's section.
    const std::optional<int64_t> eventID = readLeadingInt(r.formValue("event_id"));
    const std::string back =
        "/?event_id=" + (eventID ? std::to_string(*eventID) : std::string()) + "&kalender=neu#kalender-abo";
    // A link or a prefetch must not replace the address.
    if (r.method() != "POST") {
        http::redirect(w, back);
        return;
    }
    if (auto secret = calendar::renewFeedSecret(*app.db, userID); !secret) {
        LOG_ERROR("DB-Fehler", secret.error());
        http::error(w, "DB-Fehler", 401);
        return;
    }
    LOG_INFO("Kalenderadresse erneuert", "UserSitzung", userID);
    http::redirect(w, back);
}

}  // namespace pages
