#include "pages/zone.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>

namespace pages {
namespace {

// "Europe/Berlin", "UTC", "America/Argentina/Buenos_Aires", "Etc/GMT+5":
// what a zone name may look like (a POSIX rule holds ',' or '<', or starts
// with a name followed by an offset that no file is named after).
bool looksLikeZoneName(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.find("..") != std::string_view::npos) return false;
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                        c == '_' || c == '-' || c == '+';
        if (!ok) return false;
    }
    return true;
}

// Whether the file is compiled zone data.
bool isTzif(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    return in.read(magic, 4) && std::string_view(magic, 4) == "TZif";
}

// The part of a path to a zone file after ".../zoneinfo/", without the
// "posix/" or "right/" subtrees' prefix; empty when the path is elsewhere.
std::string nameFromPath(std::string_view path) {
    const std::string_view marker = "zoneinfo/";
    const size_t at = path.rfind(marker);
    if (at == std::string_view::npos) return {};
    std::string_view name = path.substr(at + marker.size());
    for (std::string_view prefix : {"posix/", "right/"})
        if (name.starts_with(prefix)) name.remove_prefix(prefix.size());
    return looksLikeZoneName(name) ? std::string(name) : std::string();
}

std::string twoDigits(int v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

// "+0100", "-0330"
std::string offsetText(long seconds) {
    const char sign = seconds < 0 ? '-' : '+';
    if (seconds < 0) seconds = -seconds;
    return sign + twoDigits(static_cast<int>(seconds / 3600)) + twoDigits(static_cast<int>(seconds / 60 % 60));
}

// "20260329T020000"
std::string basicText(const velund::CivilTime& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return buf;
}

struct Observance {
    long offset = 0;
    bool dst = false;
    std::string abbreviation;
    bool operator==(const Observance&) const = default;
};

Observance observanceAt(std::time_t t) {
    std::tm tm{};
    ::localtime_r(&t, &tm);
    return {tm.tm_gmtoff, tm.tm_isdst > 0, tm.tm_zone ? tm.tm_zone : ""};
}

velund::CivilTime wallAt(std::time_t t, long offset) { return velund::utcTime(t + offset); }

std::string component(const Observance& before, const Observance& after, std::time_t onset) {
    const char* kind = after.dst ? "DAYLIGHT" : "STANDARD";
    std::string out = std::string("BEGIN:") + kind + "\r\n";
    // The onset is written in the local time that held until then.
    out += "DTSTART:" + basicText(wallAt(onset, before.offset)) + "\r\n";
    out += "TZOFFSETFROM:" + offsetText(before.offset) + "\r\n";
    out += "TZOFFSETTO:" + offsetText(after.offset) + "\r\n";
    if (!after.abbreviation.empty()) out += "TZNAME:" + after.abbreviation + "\r\n";
    out += std::string("END:") + kind + "\r\n";
    return out;
}

std::time_t utcStartOfYear(int year) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mday = 1;
    return ::timegm(&tm);
}

}  // namespace

std::string localZoneName(const context::ZoneSettings& zone) {
    ::tzset();
    if (!zone.tz.empty()) {
        std::string_view value = zone.tz;
        if (value.front() == ':') value.remove_prefix(1);
        if (!value.empty() && value.front() == '/') return isTzif(std::string(value)) ? nameFromPath(value) : "";
        if (!looksLikeZoneName(value)) return {};
        const std::string path = zone.zoneinfoDir + "/" + std::string(value);
        return isTzif(path) ? std::string(value) : std::string();
    }
    // No TZ: the C library reads /etc/localtime, usually a link into zoneinfo.
    char target[4096];
    const ssize_t n = ::readlink("/etc/localtime", target, sizeof target - 1);
    if (n <= 0) return {};
    target[n] = '\0';
    return nameFromPath(target);
}

std::time_t instantOfLocal(const velund::CivilTime& wall) {
    std::tm tm = velund::toTm(wall);
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

velund::CivilTime localOfInstant(std::time_t t) {
    std::tm tm{};
    ::localtime_r(&t, &tm);
    return velund::fromTm(tm);
}

std::string vtimezone(const std::string& tzid, int fromYear, int toYear) {
    const std::time_t start = utcStartOfYear(fromYear);
    const std::time_t end = utcStartOfYear(toYear + 1);
    // Zones change their offset at most a few times a year and never twice
    // within a day, so a daily walk finds every transition; each is then
    // narrowed down to the second.
    constexpr std::time_t kStep = 24 * 3600;
    Observance current = observanceAt(start);
    std::string out = "BEGIN:VTIMEZONE\r\nTZID:" + tzid + "\r\n";
    out += component(current, current, start);
    for (std::time_t t = start; t < end; t += kStep) {
        const std::time_t next = t + kStep;
        Observance later = observanceAt(next);
        if (later == current) continue;
        std::time_t lo = t, hi = next;  // observance(lo) == current, observance(hi) != current
        while (hi - lo > 1) {
            const std::time_t mid = lo + (hi - lo) / 2;
            if (observanceAt(mid) == current)
                lo = mid;
            else
                hi = mid;
        }
        later = observanceAt(hi);
        // A change of the abbreviation alone is no new offset.
        if (later.offset != current.offset || later.dst != current.dst) out += component(current, later, hi);
        current = later;
    }
    out += "END:VTIMEZONE\r\n";
    return out;
}

}  // namespace pages
