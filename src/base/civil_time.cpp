/*
 * Converts CivilTime to and from std::tm and time_t and formats it in several fixed text layouts.
 * It also parses two input forms. Each parser checks the separator positions first, then reads the
 * digit fields, then checks calendar validity. No zone conversion takes place.
 */
#include "base/civil_time.h"

#include <cstdio>

namespace velund {
namespace {

// Reads exactly n ASCII digits at pos, so "2026" gives 2026. It fails on short input or any
// non-digit and leaves out unchanged on failure.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}

// Gregorian rule: 2000 is a leap year, 1900 is not.
bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysIn(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must lie in 1..12; valid tests the month first, so && keeps a bad month from indexing the
    // table.
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

bool valid(const CivilTime& t) {
    // Parsed fields come from digits and are never negative, so only upper bounds are checked for
    // the clock fields. Any year is accepted.
    return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= daysIn(t.year, t.month) && t.hour <= 23 &&
           t.minute <= 59 && t.second <= 59;
}

}  // namespace

CivilTime fromTm(const std::tm& tm) {
    // std::tm counts years from 1900 and months from 0; micros is 0 because std::tm has no
    // fraction.
    return CivilTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0};
}

std::tm toTm(const CivilTime& t) {
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    return tm;
}

CivilTime localTime(std::time_t t) {
    std::tm tm{};
    // localtime_r is the reentrant POSIX form, filling the caller's tm.
    localtime_r(&t, &tm);
    return fromTm(tm);
}

CivilTime utcTime(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    return fromTm(tm);
}

CivilTime localNow(long offsetSeconds) {
    // localtime_r takes the C library's time-zone lock; every logged
    // statement asks for the time, so each thread keeps the last second.
    thread_local std::time_t cachedSecond = -1;
    thread_local std::tm cachedTm{};
    // The offset is applied before the cache test, so calls with different offsets in one second
    // convert again.
    const std::time_t t = std::time(nullptr) + offsetSeconds;
    if (t != cachedSecond) {
        localtime_r(&t, &cachedTm);
        cachedSecond = t;
    }
    return fromTm(cachedTm);
}

std::string minuteText(const CivilTime& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", t.year, t.month, t.day, t.hour, t.minute);
    return buf;
}

std::string germanText(const CivilTime& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d %02d:%02d", t.day, t.month, t.year, t.hour, t.minute);
    return buf;
}

std::string rfc3339Text(const CivilTime& t) {
    char buf[48];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                          t.second);
    std::string out(buf, static_cast<size_t>(n));
    // Trailing zeros are trimmed: 500000 becomes ".500000", then ".5". A nonzero micros value
    // guarantees the loop stops at a digit.
    if (t.micros) {
        char frac[16];
        std::snprintf(frac, sizeof frac, ".%06d", t.micros);
        std::string f = frac;
        while (f.back() == '0') f.pop_back();
        out += f;
    }
    out += 'Z';
    return out;
}

std::string logTimeText(const CivilTime& t) {
    char buf[48];
    // Milliseconds are truncated: 123999 micros print as 123.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, t.micros / 1000);
    return buf;
}

std::optional<CivilTime> parseFormDateTime(std::string_view s) {
    CivilTime t;
    // Example: "2026-05-01T18:00"; the seconds stay 0.
    if (s.size() != 16 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':') return std::nullopt;
    if (!digits(s, 0, 4, t.year) || !digits(s, 5, 2, t.month) || !digits(s, 8, 2, t.day) || !digits(s, 11, 2, t.hour) ||
        !digits(s, 14, 2, t.minute))
        return std::nullopt;
    if (!valid(t)) return std::nullopt;
    return t;
}

std::optional<CivilTime> parseRFC3339(std::string_view s) {
    CivilTime t;
    // At least 20 characters guarantees the 19-character date-time plus one zone character, so
    // every index below is in range.
    if (s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':' || s[16] != ':')
        return std::nullopt;
    if (!digits(s, 0, 4, t.year) || !digits(s, 5, 2, t.month) || !digits(s, 8, 2, t.day) || !digits(s, 11, 2, t.hour) ||
        !digits(s, 14, 2, t.minute) || !digits(s, 17, 2, t.second))
        return std::nullopt;
    size_t pos = 19;
    if (pos < s.size() && s[pos] == '.') {
        size_t start = ++pos;
        // The first fraction digit is worth 100000. Digits past the sixth are consumed but
        // ignored, so ".25" gives 250000.
        int micros = 0, scale = 100000;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            if (scale > 0) micros += (s[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        // A dot without digits is rejected.
        if (pos == start) return std::nullopt;
        t.micros = micros;
    }
    std::string_view zone = s.substr(pos);
    int zh = 0, zm = 0;
    // The zone must be the whole rest of the text. An offset such as "+02:00" is validated but
    // discarded, so the clock time is kept as written.
    bool zoneOk = zone == "Z" || zone == "z" ||
                  (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':' && digits(zone, 1, 2, zh) &&
                   digits(zone, 4, 2, zm) && zh < 24 && zm < 60);
    if (!zoneOk || !valid(t)) return std::nullopt;
    return t;
}

}  // namespace velund
