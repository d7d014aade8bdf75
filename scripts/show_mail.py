#!/usr/bin/python3
"""Shows mails that the local mail catcher saved, decoded for reading.

    scripts/show_mail.py [FILE | DIR] [-n COUNT]

Without FILE, the newest COUNT (default 1) mails of DIR (default .run/mail)
are shown, newest last: envelope, the main headers with the subject decoded,
and the body decoded from quoted-printable.
"""

import argparse
import email
import email.policy
import os
import sys


def show(path):
    with open(path, "rb") as f:
        data = f.read()
    envelope, _, raw = data.partition(b"\n\n")
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    print("==> %s" % path)
    print(envelope.decode("utf-8", "replace"))
    for name in ("From", "To", "Date", "Message-ID", "Subject"):
        if msg[name] is not None:
            print("%s: %s" % (name, msg[name]))
    print()
    print(msg.get_content() if not msg.is_multipart() else msg.as_string())


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("where", nargs="?", default=".run/mail")
    parser.add_argument("-n", type=int, default=1)
    args = parser.parse_args()
    if os.path.isfile(args.where):
        files = [args.where]
    else:
        names = sorted(n for n in os.listdir(args.where) if n.endswith(".eml"))
        files = [os.path.join(args.where, n) for n in names[-args.n:]]
    if not files:
        print("no mails in %s" % args.where, file=sys.stderr)
        return 1
    for f in files:
        show(f)
    return 0


if __name__ == "__main__":
    sys.exit(main())
