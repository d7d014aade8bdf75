/*
 * Answers the reminder queries: the addresses of members still undecided on an event, and a
 * per-event row in reminders whose UTC sent_at enforces the twelve-hour pause. nextPossible only
 * reads that row. claimSlot writes it with statements whose conditions the database evaluates, so
 * a claim does not rest on an earlier read.
 */
#include "pages/erinnerung.h"

#include "base/civil_time.h"
#include "pages/calendar_store.h"
#include "pages/zone.h"

namespace pages::erinnerung {
namespace {

// The LEFT JOIN keeps members with no registration, whose r.status is NULL. Addresses equal to
// "Default" or empty are left out.
constexpr std::string_view kSelectUndecided =
    "SELECT u.email FROM users u LEFT JOIN registrations r ON r.user_id = u.id AND r.event_id = ? "
    "WHERE (r.status IS NULL OR r.status = 'offen') AND u.email != 'Default' AND u.email != '' "
    "ORDER BY u.name";
constexpr std::string_view kSelectSent = "SELECT sent_at FROM reminders WHERE event_id = ?";
// sent_at is UTC. The first reminder inserts the row; a later one may only
// move it forward once twelve hours have passed.
constexpr std::string_view kInsertSent = "INSERT IGNORE INTO reminders (event_id, sent_at) VALUES (?, ?)";
constexpr std::string_view kUpdateSent = "UPDATE reminders SET sent_at = ? WHERE event_id = ? AND sent_at <= ?";

}  // namespace

velund::Result<std::vector<std::string>> undecidedAddresses(storage::Pool& db, int64_t eventId) {
    auto rows = db.query(kSelectUndecided, {eventId});
    if (!rows) return rows.error();
    std::vector<std::string> out;
    for (const storage::Row& row : rows->rows)
        if (auto email = row.text(0)) out.push_back(std::move(*email));
    return out;
}

velund::Result<std::optional<std::time_t>> nextPossible(storage::Pool& db, int64_t eventId, std::time_t now) {
    auto row = db.queryRow(kSelectSent, {eventId});
    if (!row) {
        if (row.error().text == storage::kNoRows) return std::optional<std::time_t>();
        return row.error();
    }
    auto sent = row->time(0);
    if (!sent) return sent.error();
    // E.g. sent_at 08:00 UTC makes next 20:00. At 19:59 the result is 20:00; at 20:00 or later it
    // is empty, meaning a reminder may go now.
    const std::time_t next = calendar::fromUtc(*sent) + kPauseSeconds;
    return next > now ? std::optional<std::time_t>(next) : std::optional<std::time_t>();
}

velund::Result<bool> claimSlot(storage::Pool& db, int64_t eventId, std::time_t now) {
    const std::string nowText = calendar::utcSqlText(now);
    auto inserted = db.exec(kInsertSent, {eventId, nowText});
    if (!inserted) return inserted.error();
    // INSERT IGNORE affects one row only when the event had no row yet. An existing row leaves
    // rowsAffected at 0 and falls through to the update.
    if (inserted->rowsAffected == 1) return true;
    // The pause check sits in the WHERE clause, so the check and the write are one statement. Once
    // one claim has set sent_at to now, a second claim's condition (sent_at <= now minus 12 h) no
    // longer matches.
    auto updated = db.exec(kUpdateSent, {nowText, eventId, calendar::utcSqlText(now - kPauseSeconds)});
    if (!updated) return updated.error();
    return updated->rowsAffected == 1;
}

std::string germanLocalText(std::time_t t) { return velund::germanText(localOfInstant(t)) + " Uhr"; }

}  // namespace pages::erinnerung
