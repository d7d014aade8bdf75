#pragma once
// What the calendar keeps in the database: per event a version that grows
// whenever its date or title changes (so calendar programs replace their
// copy), and per member the secret of the personal feed.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "base/civil_time.h"
#include "base/error.h"
#include "storage/db.h"

namespace pages::calendar {

struct Version {
    int64_t sequence = 0;
    std::time_t modified = 0;
};

// Compares the event's date and title with those last handed out and
// raises the version when they differ. The first sight of an event is
// version 0, modified now; a change is dated when it is first noticed.
velund::Result<Version> versionOf(storage::Pool& db, int64_t eventId, const velund::CivilTime& termin,
                                  const std::optional<std::string>& title, std::time_t now);

// The member's feed secret; empty when the member has none yet.
velund::Result<std::string> feedSecretOf(storage::Pool& db, int64_t userId);

// A new secret for the member, replacing the old one.
velund::Result<std::string> renewFeedSecret(storage::Pool& db, int64_t userId);

// The member whose feed this secret opens; nothing for an unknown secret or
// a deleted member.
velund::Result<std::optional<int64_t>> memberOfFeedSecret(storage::Pool& db, const std::string& secret);

// "2026-06-07 18:30:00": a wall-clock or UTC time as the database takes it.
std::string sqlText(const velund::CivilTime& t);
std::string utcSqlText(std::time_t t);
std::time_t fromUtc(const velund::CivilTime& t);

}  // namespace pages::calendar
