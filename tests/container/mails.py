#!/usr/bin/python3
"""Reads the mails that the SMTP test server stored, with Python's email
package (either message format the server writes).

    mails.py DIR code ADDRESS        the code of the newest mail to ADDRESS
    mails.py DIR count TEXT          how many mails have TEXT in their subject
"""

import email
import email.policy
import os
import re
import sys


def messages(maildir):
    for name in sorted(n for n in os.listdir(maildir) if not n.startswith(".")):
        with open(os.path.join(maildir, name), "rb") as f:
            raw = f.read()
        # The catcher's envelope lines come first, then a blank line and the
        # message as received.
        envelope, _, data = raw.partition(b"\n\n")
        to = [line.split(b":", 1)[1].strip().strip(b"<>").decode()
              for line in envelope.split(b"\n") if line.startswith(b"X-Envelope-To:")]
        yield to, email.message_from_bytes(data, policy=email.policy.default)


def body_text(message):
    part = message.get_body(preferencelist=("html", "plain")) or message
    return part.get_content()


def main():
    maildir, command, value = sys.argv[1:4]
    if command == "code":
        codes = [m for to, m in messages(maildir) if value in to]
        found = re.search(r"lautet: <b>([0-9]{8})</b>", body_text(codes[-1])) if codes else None
        if not found:
            sys.exit("no code mailed to " + value)
        print(found.group(1))
    elif command == "count":
        print(sum(1 for _, m in messages(maildir) if value in str(m["Subject"])))
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
