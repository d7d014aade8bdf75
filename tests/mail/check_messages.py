#!/usr/bin/python3
"""Checks mails saved by the test SMTP server with Python's own parser.

    python3 tests/mail/check_messages.py FILE...

Each FILE holds the envelope lines, a blank line, then the message as
received. Every message must parse under the strict policy (a defect raises),
carry each required header once (From, To, Date with a zone, Message-ID,
Subject, MIME-Version 1.0, text/html in UTF-8, quoted-printable), be plain
ASCII with no header line over 78 and no body line over 76 characters, put
a blank after each header name, and have a Message-ID no other FILE has. Prints one JSON line per message with
the decoded subject and body (without the final line end), in FILE order.
Exits 1 with the reasons on standard error when anything is wrong.
"""

import email
import email.policy
import json
import re
import sys

REQUIRED = ["From", "To", "Date", "Message-ID", "Subject", "MIME-Version", "Content-Type",
            "Content-Transfer-Encoding"]


def check(path, seen_ids):
    problems = []
    with open(path, "rb") as f:
        data = f.read()
    raw = data.split(b"\n\n", 1)[1]
    try:
        raw.decode("ascii")
    except UnicodeDecodeError:
        problems.append("not plain ASCII")
    head, _, body = raw.partition(b"\r\n\r\n")
    for n, line in enumerate(head.split(b"\r\n")):
        if len(line) > 78:
            problems.append("header line %d has %d characters" % (n, len(line)))
        # A header field's colon is followed by a blank, as filters expect.
        if not line[:1].isspace() and not re.match(rb"^[A-Za-z0-9-]+: ", line):
            problems.append("header line %d lacks the blank after its name: %r" % (n, line))
    for n, line in enumerate(body.split(b"\r\n")):
        if len(line) > 76:
            problems.append("body line %d has %d characters" % (n, len(line)))

    try:
        msg = email.message_from_bytes(raw, policy=email.policy.strict)
        for name in REQUIRED:
            values = msg.get_all(name) or []
            if len(values) != 1:
                problems.append("%s appears %d times" % (name, len(values)))
        for name, value in msg.items():
            if getattr(value, "defects", None):
                problems.append("header %s: %s" % (name, value.defects))
        if msg.defects:
            problems.append("message defects: %s" % msg.defects)
        if msg["MIME-Version"] != "1.0":
            problems.append("MIME-Version is %r" % msg["MIME-Version"])
        if msg.get_content_type() != "text/html" or msg.get_content_charset() != "utf-8":
            problems.append("Content-Type is %r" % msg["Content-Type"])
        if msg["Content-Transfer-Encoding"] != "quoted-printable":
            problems.append("Content-Transfer-Encoding is %r" % msg["Content-Transfer-Encoding"])
        date = msg["Date"].datetime
        if date is None or date.tzinfo is None:
            problems.append("Date without zone: %r" % msg["Date"])
        message_id = str(msg["Message-ID"])
        if not re.fullmatch(r"<[0-9A-Za-z._-]+@[0-9A-Za-z.-]+>", message_id):
            problems.append("Message-ID %r" % message_id)
        if message_id in seen_ids:
            problems.append("Message-ID %s also in %s" % (message_id, seen_ids[message_id]))
        seen_ids[message_id] = path
        text = msg.get_content().replace("\r\n", "\n")
        if text.endswith("\n"):
            text = text[:-1]
        print(json.dumps({"subject": str(msg["Subject"]), "body": text}, ensure_ascii=True), flush=True)
    except Exception as e:  # a defect under the strict policy raises
        problems.append("parse: %r" % e)
    return problems


def main():
    seen_ids = {}
    failed = False
    for path in sys.argv[1:]:
        for p in check(path, seen_ids):
            print("%s: %s" % (path, p), file=sys.stderr)
            failed = True
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
