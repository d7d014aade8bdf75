// Calendar files: one event for the overview's button (signed-in members),
// and each member's personal feed of the coming events with the member's
// own answer, opened by a secret address instead of a session.

#include <algorithm>
#include <ctime>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "auth/session.h"
#include "base/civil_time.h"
#include "logging/logger.h"
#include "pages/calendar_store.h"
#include "pages/handlers.h"
#include "pages/ical.h"
#include "pages/links.h"
#include "pages/overview.h"
#include "pages/rows.h"
#include "pages/zone.h"

namespace pages {
namespace {

// The events the overview offers, with the member's answer.
constexpr std::string_view kSelectComing =
    "SELECT e.id, e.termin, e.title, r.status FROM events e "
    "LEFT JOIN registrations r ON r.event_id = e.id AND r.user_id = ? "
    "WHERE e.termin > ? ORDER BY e.termin, e.id";

// The answer as calendar programs show it in front of the title.
std::string answerMark(const std::optional<std::string>& status) {
    if (status == "zugesagt") return "✓ zugesagt";
    if (status == "abgesagt") return "✗ abgesagt";
    return "? offen";
}

void sendCalendar(http::Response& w, const std::string& body, const std::string& fileName, bool attachment) {
    w.setHeader("Content-Type", "text/calendar; charset=utf-8");
    w.setHeader("Content-Disposition",
                std::string(attachment ? "attachment" : "inline") + "; filename=\"" + fileName + "\"");
    w.write(body);
}

struct StoredEvent {
    velund::CivilTime termin;
    std::optional<std::string> title;
};

// An event row's date and title; nothing for an event without a date.
std::optional<StoredEvent> readEventRow(const storage::Row& row, size_t first) {
    auto termin = row.time(first);
    if (!termin) return std::nullopt;
    StoredEvent e{*termin, std::nullopt};
    if (!row.isNull(first + 1))
        if (auto title = row.text(first + 1)) e.title = *title;
    return e;
}

velund::Result<ical::CalendarEvent> calendarEvent(storage::Pool& db, const PortalLinks& links, int64_t id,
                                                  const StoredEvent& stored, std::string summary, std::time_t now) {
    auto version = calendar::versionOf(db, id, stored.termin, stored.title, now);
    if (!version) return version.error();
    ical::CalendarEvent e;
    e.id = id;
    e.start = stored.termin;
    e.summary = std::move(summary);
    if (!links.origin.empty()) e.url = eventLink(links, id);
    e.sequence = version->sequence;
    e.lastModified = version->modified;
    return e;
}

// 64 lower-case hexadecimal characters, as the secrets are made.
bool looksLikeSecret(std::string_view s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

void handleKalender(context::App& app, const http::Request& r, http::Response& w) {
    LOG_DEBUG("handleKalender startet", "r.Method", std::string(r.method()));
    if (!auth::signedInOrRedirect(app, r, w)) return;
    const std::optional<int64_t> eventID = readLeadingInt(r.queryValue("event_id"));
    if (!eventID) {
        http::error(w, "Treffen nicht gefunden", 404);
        return;
    }
    const std::optional<storage::Row> row = eventOrReply(*app.db, *eventID, w);
    if (!row) return;
    const std::optional<StoredEvent> stored = readEventRow(*row, 0);
    if (!stored) {
        http::error(w, "Treffen nicht gefunden", 404);
        return;
    }
    const std::time_t now = std::time(nullptr);
    const PortalLinks links = portalLinks(app, r);
    auto event = calendarEvent(*app.db, links, *eventID, *stored, stored->title.value_or(""), now);
    if (!event) {
        LOG_ERROR("DB-Fehler", event.error());
        http::error(w, "DB-Fehler", 401);
        return;
    }
    const std::string body = ical::calendar({*event}, localZoneName(app.settings.zone), links.host, "", now);
    sendCalendar(w, body, "treffen-" + std::to_string(*eventID) + ".ics", true);
}

namespace {

void answerFeed(context::App& app, const http::Request& r, http::Response& w) {
    LOG_DEBUG("handleKalenderFeed startet", "r.Method", std::string(r.method()));
    std::string_view name = r.path();
    name.remove_prefix(std::min(name.size(), std::string_view("/kalender/").size()));
    if (name.ends_with(".ics")) name.remove_suffix(4);
    std::optional<int64_t> member;
    if (looksLikeSecret(name)) {
        auto found = calendar::memberOfFeedSecret(*app.db, std::string(name));
        if (!found) {
            LOG_ERROR("DB-Fehler", found.error());
            http::error(w, "DB-Fehler", 401);
            return;
        }
        member = *found;
    }
    // The same answer whether the secret never existed or was replaced.
    if (!member) {
        http::error(w, "Nicht gefunden", 404);
        return;
    }

    const std::string threshold = velund::minuteText(dayBefore(velund::localNow()));
    auto rows = app.db->query(kSelectComing, {*member, threshold});
    if (!rows) {
        LOG_ERROR("DB-Fehler", rows.error());
        http::error(w, "DB-Fehler", 401);
        return;
    }
    const std::time_t now = std::time(nullptr);
    const PortalLinks links = portalLinks(app, r);
    std::vector<ical::CalendarEvent> events;
    for (const storage::Row& row : rows->rows) {
        auto id = row.integer(0);
        const std::optional<StoredEvent> stored = readEventRow(row, 1);
        if (!id || !stored) continue;
        std::optional<std::string> status;
        if (!row.isNull(3))
            if (auto s = row.text(3)) status = *s;
        std::string summary = stored->title.value_or("") + " (" + answerMark(status) + ")";
        auto event = calendarEvent(*app.db, links, *id, *stored, std::move(summary), now);
        if (!event) {
            LOG_ERROR("DB-Fehler", event.error());
            http::error(w, "DB-Fehler", 401);
            return;
        }
        events.push_back(std::move(*event));
    }
    LOG_INFO("Kalender abgerufen", "UserID", *member, "Treffen", static_cast<int64_t>(events.size()));
    const std::string body =
        ical::calendar(events, localZoneName(app.settings.zone), links.host, app.settings.AppGruppenname, now);
    sendCalendar(w, body, "treffen.ics", false);
}

}  // namespace

void handleKalenderFeed(context::App& app, const http::Request& r, http::Response& w) {
    // The path holds the secret: it is neither logged nor echoed. The
    // server's own report of a failed request names the path, so a failure
    // is caught and reported here, with the secret left out.
    try {
        answerFeed(app, r, w);
    } catch (const std::exception& e) {
        LOG_ERROR("Anfrage abgebrochen", "path", std::string("/kalender/…"), "error", std::string(e.what()));
        w = http::Response();
        http::error(w, "Serverfehler", 500);
    }
}

}  // namespace pages
