#pragma once
// Wall-clock times without a zone. The database stores what was entered or
// computed in local time and hands it back marked as UTC; nobody converts
// between zones, so a plain calendar record is all that is needed.

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace velund {

struct CivilTime {
    int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    int micros = 0;

    bool operator==(const CivilTime&) const = default;
};

// The zero date, printed as 01.01.0001 00:00.
inline constexpr CivilTime kZeroTime{};

CivilTime fromTm(const std::tm& tm);
// The calendar fields of t in a std::tm (tm_isdst 0: callers that need the
// C library to decide daylight saving time set it to -1).
std::tm toTm(const CivilTime& t);

// The local time of an instant.
CivilTime localTime(std::time_t t);

// The time of an instant in UTC.
CivilTime utcTime(std::time_t t);

// The current local time, optionally moved by a number of seconds.
CivilTime localNow(long offsetSeconds = 0);

// "2026-04-24 19:31": how expiry times are stored and compared.
std::string minuteText(const CivilTime& t);

// "24.04.2026 19:31": how people read dates.
std::string germanText(const CivilTime& t);

// "2026-05-01T18:00:00Z": a stored DATETIME read as text.
std::string rfc3339Text(const CivilTime& t);

// "2026-05-01T18:00:00.000Z": a time value inside a log line.
std::string logTimeText(const CivilTime& t);

// The value of an HTML date-and-time input, exactly YYYY-MM-DDTHH:MM.
std::optional<CivilTime> parseFormDateTime(std::string_view text);

// RFC 3339 with seconds, optional fraction and a zone (Z or +hh:mm); the
// clock time is kept as written.
std::optional<CivilTime> parseRFC3339(std::string_view text);

}  // namespace velund
