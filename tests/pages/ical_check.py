#!/usr/bin/python3
"""Reads a calendar file with the icalendar package and prints each event
as one line of JSON: UID, SUMMARY, start and end in UTC, SEQUENCE,
LAST-MODIFIED and URL.

A start given with a TZID is converted twice: through the zone of that name
as the package knows it, and through the file's own VTIMEZONE; a line
reports a mismatch when they differ, so the file's zone rules are checked as well.
"""
import json
import sys
from datetime import timezone

import icalendar


def main(path):
    with open(path, 'rb') as f:
        cal = icalendar.Calendar.from_ical(f.read())
    zones = {}
    for tz in cal.walk('VTIMEZONE'):
        zones[str(tz['TZID'])] = tz.to_tz()
    for ev in cal.walk('VEVENT'):
        times = []
        for name in ('DTSTART', 'DTEND'):
            prop = ev[name]
            value = prop.dt
            tzid = prop.params.get('TZID')
            utc = value.astimezone(timezone.utc)
            if tzid:
                own = zones[tzid].localize(value.replace(tzinfo=None)).astimezone(timezone.utc)
                if own != utc:
                    print(json.dumps({'mismatch': '%s %s %s' % (name, utc, own)}))
            times.append(utc.strftime('%Y-%m-%dT%H:%M:%SZ'))
        modified = ev.get('LAST-MODIFIED')
        print(json.dumps({
            'uid': str(ev['UID']),
            'summary': str(ev['SUMMARY']),
            'start': times[0],
            'end': times[1],
            'sequence': str(ev.get('SEQUENCE', '')),
            'modified': modified.dt.astimezone(timezone.utc).strftime('%Y-%m-%dT%H:%M:%SZ') if modified else '',
            'url': str(ev.get('URL', '')),
        }))


if __name__ == '__main__':
    main(sys.argv[1])
