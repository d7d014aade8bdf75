// The participant list and the member list as CSV files for administrators:
// for the restaurant, the venue or a mail merge.

#include <optional>
#include <string>

#include "admin/common.h"
#include "admin/csv.h"
#include "admin/handlers.h"
#include "auth/session.h"
#include "logging/logger.h"
#include "pages/overview.h"

namespace admin {
namespace {

// The answers query alone would list every member even for an unknown id, since the LEFT JOIN
// keeps them all; this check tells a missing event apart.
constexpr const char* kSelectEventExists = "SELECT id FROM events WHERE id = ?";
// Every member, with the answer to the event; no registration counts as open.
constexpr const char* kSelectAnswers =
    "SELECT u.name, u.email, IFNULL(r.status, 'offen') FROM users u "
    "LEFT JOIN registrations r ON r.user_id = u.id AND r.event_id = ? ORDER BY u.name, u.id";
constexpr const char* kSelectMembers = "SELECT name, email, is_admin FROM users ORDER BY name, id";

// Members without an own address are stored as "Default".
std::string_view shownAddress(const std::string& email) {
    // Only the exact stored text "Default" is replaced by "ohne"; an empty address passes through
    // as empty.
    return email == "Default" ? std::string_view("ohne") : std::string_view(email);
}

// A NULL column and one that cannot be read as text both give the empty string, so no row stops
// the download.
std::string textOf(const storage::Row& row, size_t i) {
    if (row.isNull(i)) return {};
    auto value = row.text(i);
    return value ? *value : std::string();
}

void sendCsv(http::Response& w, const std::string& body, const std::string& fileName) {
    w.setHeader("Content-Type", "text/csv; charset=utf-8");
    // fileName comes only from fixed text and an integer id in the handlers below.
    w.setHeader("Content-Disposition", "attachment; filename=\"" + fileName + "\"");
    w.write(body);
}

// Session and administrator check as in every administration route; false
// when the request has been answered.
bool admitted(context::App& app, const http::Request& r, http::Response& w) {
    const std::optional<int64_t> signedIn = auth::signedInOrRedirect(app, r, w, auth::SessionEntry::Omit);
    // requireAdmin runs only for a signed-in user.
    return signedIn && detail::requireAdmin(app, w, *signedIn);
}

}  // namespace

void handleAdminTeilnehmerlisteCsv(context::App& app, const http::Request& r, http::Response& w) {
    LOG_DEBUG("handleTeilnehmerlisteCsv startet", "r.Method", r.method());
    if (!admitted(app, r, w)) return;
    // Without an id from event_id, the reply is 404 before any query runs.
    const std::optional<int64_t> eventId = pages::readLeadingInt(r.formValue("event_id"));
    if (!eventId) {
        http::error(w, "Treffen nicht gefunden", 404);
        return;
    }
    if (auto event = app.db->queryRow(kSelectEventExists, {*eventId}); !event) {
        // Only the no-rows error means the event is missing; any other error is logged and
        // answered as a database failure.
        if (event.error().text == storage::kNoRows) {
            http::error(w, "Treffen nicht gefunden", 404);
            return;
        }
        LOG_ERROR("DB-Fehler ", event.error());
        http::error(w, "DB-Fehler", 401);
        return;
    }
    auto rows = app.db->query(kSelectAnswers, {*eventId});
    if (!rows) {
        LOG_ERROR("DB-Fehler ", rows.error());
        http::error(w, "DB-Fehler", 401);
        return;
    }
    // The byte order mark comes first, then the header row; member rows follow in name, id order.
    std::string body(csv::kByteOrderMark);
    body += csv::row({"Name", "E-Mail", "Antwort"});
    for (const storage::Row& row : rows->rows) {
        const std::string email = textOf(row, 1);
        // The address is held in email because shownAddress returns a view into it, and that view
        // must stay valid through the row() call.
        body += csv::row({textOf(row, 0), shownAddress(email), textOf(row, 2)});
    }
    sendCsv(w, body, "teilnehmerliste-" + std::to_string(*eventId) + ".csv");
}

void handleAdminMitgliederCsv(context::App& app, const http::Request& r, http::Response& w) {
    LOG_DEBUG("handleMitgliederCsv startet", "r.Method", r.method());
    if (!admitted(app, r, w)) return;
    auto rows = app.db->query(kSelectMembers);
    if (!rows) {
        LOG_ERROR("DB-Fehler ", rows.error());
        http::error(w, "DB-Fehler", 401);
        return;
    }
    std::string body(csv::kByteOrderMark);
    body += csv::row({"Name", "E-Mail", "Admin"});
    for (const storage::Row& row : rows->rows) {
        const std::string email = textOf(row, 1);
        // Admin counts only when the column is non-NULL and reads as a true boolean; anything else
        // gives "nein".
        const bool admin = !row.isNull(2) && row.boolean(2).ok() && *row.boolean(2);
        body += csv::row({textOf(row, 0), shownAddress(email), admin ? "ja" : "nein"});
    }
    sendCsv(w, body, "mitglieder.csv");
}

}  // namespace admin
