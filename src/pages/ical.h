#pragma once
// iCalendar (RFC 5545) files of the group's events: one event for the
// overview's calendar button, every coming event for a member's feed.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "base/civil_time.h"

namespace pages::ical {

// Meetings have no end time of their own; calendars get one three hours
// after the start.
inline constexpr long kDurationSeconds = 3 * 3600;

struct CalendarEvent {
    int64_t id = 0;
    velund::CivilTime start;  // the stored wall-clock time
    std::string summary;      // the title, perhaps with the member's answer
    std::string url;          // the overview of the event; empty for none
    int64_t sequence = 0;     // raised whenever date or title changed
    std::time_t lastModified = 0;
};

// Escapes a TEXT value: backslash, ';', ',' and line breaks.
std::string escapeText(std::string_view text);

// One content line ending in CR LF, folded so that no line is longer than
// 75 octets; a UTF-8 character is never split.
std::string foldLine(std::string_view line);

// "event-7@treffen.example.org": stable for an event as long as the portal's
// host stays the same.
std::string uid(int64_t eventId, std::string_view host);

// The whole VCALENDAR. zoneName: the server zone's IANA name, or empty to
// write UTC instants. now: the DTSTAMP.
std::string calendar(const std::vector<CalendarEvent>& events, const std::string& zoneName, std::string_view host,
                     std::string_view calendarName, std::time_t now);

}  // namespace pages::ical
