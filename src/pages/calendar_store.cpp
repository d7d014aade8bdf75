/*
 * Keeps the calendar's database records through the pool. versionOf upserts an event's date and
 * title and then reads back the sequence and modification time the database settled on. The feed
 * functions read, replace and resolve each member's feed secret. Times go to the database as
 * "YYYY-MM-DD hh:mm:ss" text and come back through fromUtc, which reads the stored fields as UTC.
 * Where a member may simply have no row, a storage::kNoRows error becomes an empty result instead
 * of an error.
 */
#include "pages/calendar_store.h"

#include <cstdio>

#include "auth/session.h"

namespace pages::calendar {
namespace {

// Assignments run from the left: sequence and modified_at still compare
// with the stored date and title before those are overwritten.
constexpr std::string_view kUpsertVersion =
    "INSERT INTO calendar_versions (event_id, termin, title, sequence, modified_at) VALUES (?, ?, ?, 0, ?) "
    "ON DUPLICATE KEY UPDATE "
    "sequence = IF(termin <=> VALUES(termin) AND BINARY title <=> BINARY VALUES(title), sequence, sequence + 1), "
    "modified_at = IF(termin <=> VALUES(termin) AND BINARY title <=> BINARY VALUES(title), modified_at, "
    "VALUES(modified_at)), "
    "termin = VALUES(termin), title = VALUES(title)";
// The upsert does not return the settled row, so a separate read fetches it. The two calls are
// separate statements.
constexpr std::string_view kSelectVersion = "SELECT sequence, modified_at FROM calendar_versions WHERE event_id = ?";

constexpr std::string_view kSelectSecret = "SELECT feed_secret FROM calendar_feeds WHERE user_id = ?";
constexpr std::string_view kStoreSecret =
    "INSERT INTO calendar_feeds (user_id, feed_secret) VALUES (?, ?) ON DUPLICATE KEY UPDATE feed_secret = "
    "VALUES(feed_secret)";
// The join with users means a secret whose member row no longer exists finds nothing.
constexpr std::string_view kSelectFeedMember =
    "SELECT f.user_id FROM calendar_feeds f JOIN users u ON u.id = f.user_id WHERE f.feed_secret = ?";

}  // namespace

// Zero-padded fields, e.g. year 2026, month 6, day 7, 18:30:00 gives "2026-06-07 18:30:00". The
// 32-byte buffer holds this with room to spare.
std::string sqlText(const velund::CivilTime& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return buf;
}

std::string utcSqlText(std::time_t t) { return sqlText(velund::utcTime(t)); }

// timegm reads the fields as UTC rather than local time, so fromUtc(utcTime(t)) gives t back.
std::time_t fromUtc(const velund::CivilTime& t) {
    std::tm tm = velund::toTm(t);
    return ::timegm(&tm);
}

velund::Result<Version> versionOf(storage::Pool& db, int64_t eventId, const velund::CivilTime& termin,
                                  const std::optional<std::string>& title, std::time_t now) {
    // A missing title is bound as SQL NULL. Because the upsert compares with the NULL-safe <=>, an
    // event that stays untitled keeps its sequence.
    const storage::Arg titleArg = title ? storage::Arg(*title) : storage::Arg(std::monostate{});
    if (auto stored = db.exec(kUpsertVersion, {eventId, sqlText(termin), titleArg, utcSqlText(now)}); !stored)
        return stored.error();
    auto row = db.queryRow(kSelectVersion, {eventId});
    if (!row) return row.error();
    auto sequence = row->integer(0);
    if (!sequence) return sequence.error();
    auto modified = row->time(1);
    if (!modified) return modified.error();
    return Version{*sequence, fromUtc(*modified)};
}

velund::Result<std::string> feedSecretOf(storage::Pool& db, int64_t userId) {
    auto row = db.queryRow(kSelectSecret, {userId});
    if (!row) {
        // No row means the member has no secret yet, which is not an error.
        if (row.error().text == storage::kNoRows) return std::string();
        return row.error();
    }
    return row->text(0);
}

velund::Result<std::string> renewFeedSecret(storage::Pool& db, int64_t userId) {
    // A new random secret from the session ID generator. ON DUPLICATE KEY overwrites the stored
    // one, so the previous feed address stops resolving.
    auto secret = auth::generateSessionID();
    if (!secret) return secret.error();
    if (auto stored = db.exec(kStoreSecret, {userId, *secret}); !stored) return stored.error();
    return *secret;
}

velund::Result<std::optional<int64_t>> memberOfFeedSecret(storage::Pool& db, const std::string& secret) {
    auto row = db.queryRow(kSelectFeedMember, {secret});
    if (!row) {
        // An unknown secret, or one whose member is gone, yields an empty optional.
        if (row.error().text == storage::kNoRows) return std::optional<int64_t>();
        return row.error();
    }
    auto id = row->integer(0);
    if (!id) return id.error();
    return std::optional<int64_t>(*id);
}

}  // namespace pages::calendar
