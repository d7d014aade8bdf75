/*
 * Adds the calendar-feed and reminder parts to an overview PageData that is otherwise already
 * filled. fillKalenderUndErinnerung runs fillKalender only for a known UserID, and fillErinnerung
 * only for an administrator with a shown event. Each logs a failed read and returns early, leaving
 * the remaining fields untouched.
 */
#include "pages/overview_extras.h"

#include <ctime>

#include "logging/logger.h"
#include "pages/calendar_store.h"
#include "pages/erinnerung.h"
#include "pages/links.h"
#include "pages/overview.h"

namespace pages {
namespace {

void fillKalender(context::App& app, const http::Request& r, view::PageData& data) {
    // Set by the redirect after a new address: show it at once.
    data.KalenderOffen = r.hasQueryValue("kalender");
    auto secret = calendar::feedSecretOf(*app.db, data.UserID);
    if (!secret) {
        LOG_ERROR("DB-Fehler", secret.error());
        return;
    }
    // A member without a stored secret gets no feed address.
    if (secret->empty()) return;
    const PortalLinks links = portalLinks(app, r);
    // With no portal address and no usable Host header, no absolute address can be built, so none
    // is shown.
    if (links.origin.empty()) return;
    const std::string path = "/kalender/" + *secret + ".ics";
    data.KalenderHttps = links.origin + path;
    data.KalenderWebcal = "webcal://" + links.host + path;
}

void fillErinnerung(context::App& app, const http::Request& r, view::PageData& data) {
    const std::time_t now = std::time(nullptr);
    auto addresses = erinnerung::undecidedAddresses(*app.db, data.CurrentID);
    if (!addresses) {
        LOG_ERROR("DB-Fehler", addresses.error());
        return;
    }
    data.Unentschlossene = static_cast<int64_t>(addresses->size());
    auto next = erinnerung::nextPossible(*app.db, data.CurrentID, now);
    if (!next) {
        LOG_ERROR("DB-Fehler", next.error());
        return;
    }
    // NaechsteErinnerung stays empty when nextPossible yields no time.
    if (*next) data.NaechsteErinnerung = erinnerung::germanLocalText(**next);
    // Set by the reminder's redirect: how many were just reminded.
    if (r.hasQueryValue("erinnert")) {
        // An unreadable or negative count is dropped.
        if (auto count = readLeadingInt(r.queryValue("erinnert")); count && *count >= 0) data.Erinnert = *count;
    }
}

}  // namespace

void fillKalenderUndErinnerung(context::App& app, const http::Request& r, view::PageData& data) {
    if (data.UserID != 0) fillKalender(app, r, data);
    if (data.IsAdmin && data.CurrentID != 0) fillErinnerung(app, r, data);
}

}  // namespace pages
