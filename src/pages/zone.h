#pragma once
// The server's time zone for calendar files. Stored event times are the
// group's wall-clock times, and the group lives in the server's zone. A
// calendar program needs that zone by its IANA name plus its rules; a zone
// given only as a POSIX rule (TZ="CET-1CEST,...") has no name, and then
// times are written as UTC instants instead.

#include <ctime>
#include <string>

#include "base/civil_time.h"
#include "context/settings.h"

namespace pages {

// The IANA name of the zone the C library uses ("Europe/Berlin"), or empty
// when it has none: TZ as a POSIX rule, or no readable zone at all. The zone
// settings hold TZ as the process had it at start; without TZ the link
// /etc/localtime names the zone.
std::string localZoneName(const context::ZoneSettings& zone);

// The instant of a local wall-clock time in the current zone. A time that
// the clocks skip (spring forward) is taken as if the old offset still held.
std::time_t instantOfLocal(const velund::CivilTime& wall);

// The local wall-clock time of an instant in the current zone.
velund::CivilTime localOfInstant(std::time_t t);

// A VTIMEZONE component (CR LF line ends) named tzid that gives the current
// zone's offsets from the start of fromYear to the end of toYear: one
// observance at the window's start and one per transition inside it, taken
// from the C library's own rules for the zone.
std::string vtimezone(const std::string& tzid, int fromYear, int toYear);

}  // namespace pages
