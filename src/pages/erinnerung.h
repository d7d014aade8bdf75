#pragma once
// Reminders to the undecided: who gets one, and the limit of one reminder
// per event every twelve hours, kept in the database so that a restart
// does not reset it. Read by the overview (the button) and used by the
// administration route that sends them.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "storage/db.h"

namespace pages::erinnerung {

inline constexpr std::time_t kPauseSeconds = 12 * 3600;

// Addresses of the members with an address of their own whose answer to the
// event is "offen" or who have no registration for it, in name order.
velund::Result<std::vector<std::string>> undecidedAddresses(storage::Pool& db, int64_t eventId);

// When the next reminder for the event may go out; nothing when it may now.
velund::Result<std::optional<std::time_t>> nextPossible(storage::Pool& db, int64_t eventId, std::time_t now);

// Takes the event's reminder slot when it is free: true when taken, false
// when a reminder went out less than twelve hours ago. Two administrators
// pressing at once cannot both take it.
velund::Result<bool> claimSlot(storage::Pool& db, int64_t eventId, std::time_t now);

// "17.12.2026 21:45 Uhr" in the server's local time.
std::string germanLocalText(std::time_t t);

}  // namespace pages::erinnerung
