#pragma once
// Small readings of the overview, kept apart so they can be tested alone.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/civil_time.h"

namespace pages {

// A decimal integer from the start of the text: blanks and tabs skipped, an
// optional sign, then at least one digit; whatever follows the digits is
// ignored. Nothing when there are no digits or the value leaves 64 bits.
std::optional<int64_t> readLeadingInt(std::string_view text);

// The same clock time on the calendar day before (not 24 hours back, which
// would shift the clock time across a change of daylight saving time).
velund::CivilTime dayBefore(const velund::CivilTime& t);

}  // namespace pages
