#pragma once
// Filters the records of the SQL logging wrapper into the application log:
// no PrepareContext or StmtClose, no ids or times, no arguments of
// statements that carry a session id or a one-time code.

#include <string_view>

#include "logging/logger.h"
#include "storage/db.h"

namespace storage {

struct SqlLogAdapter {
    logging::Logger* logger = nullptr;  // nullptr: the process's logger at the time of each entry

    void Log(SqlLevel level, std::string_view msg, const SqlData& data) const;
};

// The hook that the pool calls, writing through the adapter.
SqlLogHook sqlLogHook(SqlLogAdapter adapter);

// A text argument as the log shows it: cut after 64 bytes with the note
// " (N bytes truncated)".
std::string truncateArg(std::string_view text);

}  // namespace storage
