#include "auth/registration.h"

#include "base/civil_time.h"

namespace auth {

namespace {

// Dates are stored as local wall-clock times, so "now" is bound as the local
// time text rather than taken from the database's clock.
constexpr const char* kRegisterForFutureEvents =
    "INSERT INTO registrations (event_id, user_id, status) "
    "SELECT e.id, ?, 'offen' FROM events e WHERE e.termin > ? "
    "AND NOT EXISTS (SELECT 1 FROM registrations r WHERE r.event_id = e.id AND r.user_id = ?)";

}  // namespace

velund::MaybeError registerForFutureEvents(context::App& app, int64_t userId) {
    auto inserted = app.db->exec(kRegisterForFutureEvents, {userId, velund::minuteText(velund::localNow()), userId});
    if (!inserted) return inserted.error();
    return std::nullopt;
}

}  // namespace auth
