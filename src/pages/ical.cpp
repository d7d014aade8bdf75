/*
 * Writes iCalendar text. calendar() emits the VCALENDAR header, an optional calendar name, a
 * VTIMEZONE covering the events' years when a zone name is given, and then one VEVENT per event.
 * Lines go through foldLine, which folds them at 75 octets and ends each with CR LF; free text is
 * passed through escapeText first. Whether zoneName is empty decides the time format: empty means
 * UTC with a trailing Z, otherwise local times tagged with TZID.
 */
#include "pages/ical.h"

#include <algorithm>
#include <cstdio>

#include "pages/zone.h"

namespace pages::ical {
namespace {

std::string basicText(const velund::CivilTime& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return buf;
}

std::string utcText(std::time_t t) { return basicText(velund::utcTime(t)) + "Z"; }

// DTSTART/DTEND as a local time of the named zone, or as UTC.
std::string timeProperty(std::string_view name, std::time_t instant, const std::string& zoneName) {
    // E.g. "DTSTART:20260607T163000Z" without a zone, or "DTSTART;TZID=<zone>:20260607T183000"
    // with the local wall time.
    if (zoneName.empty()) return std::string(name) + ":" + utcText(instant);
    return std::string(name) + ";TZID=" + zoneName + ":" + basicText(localOfInstant(instant));
}

void add(std::string& out, std::string_view line) { out += foldLine(line); }

std::string vevent(const CalendarEvent& e, const std::string& zoneName, std::string_view host, std::time_t now) {
    // e.start is a local civil time. It becomes an instant so that the end is start plus
    // kDurationSeconds, and both are then written back as local times. Across a clock change, the
    // end's local time therefore shows the shift.
    const std::time_t start = instantOfLocal(e.start);
    std::string out;
    add(out, "BEGIN:VEVENT");
    add(out, "UID:" + uid(e.id, host));
    add(out, "DTSTAMP:" + utcText(now));
    add(out, timeProperty("DTSTART", start, zoneName));
    add(out, timeProperty("DTEND", start + kDurationSeconds, zoneName));
    add(out, "SUMMARY:" + escapeText(e.summary));
    if (!e.url.empty()) add(out, "URL:" + e.url);
    add(out, "SEQUENCE:" + std::to_string(e.sequence));
    // A zero lastModified leaves the property out.
    if (e.lastModified != 0) add(out, "LAST-MODIFIED:" + utcText(e.lastModified));
    add(out, "END:VEVENT");
    return out;
}

}  // namespace

std::string escapeText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case ';':
                out += "\\;";
                break;
            case ',':
                out += "\\,";
                break;
            case '\r':
                // CR LF and a lone CR both become a single "\n" escape, e.g. "a\r\nb" gives a,
                // backslash, n, b.
                if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
                out += "\\n";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                // Other control characters are not allowed in a TEXT value.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t') break;
                out += c;
        }
    }
    return out;
}

std::string foldLine(std::string_view line) {
    std::string out;
    // The first line holds up to 75 octets. Each continuation holds 74 plus its leading blank,
    // which is again 75.
    size_t limit = 75;  // octets of the first line; continuation lines carry a leading blank
    while (line.size() > limit) {
        size_t cut = limit;
        // Back up to the start of a UTF-8 character.
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
        out.append(line.substr(0, cut));
        out += "\r\n ";
        line.remove_prefix(cut);
        limit = 74;
    }
    out.append(line);
    out += "\r\n";
    return out;
}

std::string uid(int64_t eventId, std::string_view host) {
    // An empty host gives e.g. "event-7@localhost". The UID depends only on the event ID and the
    // host.
    return "event-" + std::to_string(eventId) + "@" + std::string(host.empty() ? "localhost" : host);
}

std::string calendar(const std::vector<CalendarEvent>& events, const std::string& zoneName, std::string_view host,
                     std::string_view calendarName, std::time_t now) {
    std::string out;
    add(out, "BEGIN:VCALENDAR");
    add(out, "VERSION:2.0");
    add(out, "PRODID:-//velund//Treffen//DE");
    add(out, "CALSCALE:GREGORIAN");
    add(out, "METHOD:PUBLISH");
    if (!calendarName.empty()) add(out, "X-WR-CALNAME:" + escapeText(calendarName));
    if (!zoneName.empty()) {
        // The zone's rules for every year an event (with its end) touches.
        int from = 0, to = 0;
        for (const CalendarEvent& e : events) {
            from = from == 0 ? e.start.year : std::min(from, e.start.year);
            to = std::max(to, e.start.year);
        }
        if (from == 0) from = to = localOfInstant(now).year;
        out += vtimezone(zoneName, from - 1, to + 1);
    }
    for (const CalendarEvent& e : events) out += vevent(e, zoneName, host, now);
    add(out, "END:VCALENDAR");
    return out;
}

}  // namespace pages::ical
