#!/usr/bin/python3
"""A mail catcher for tests and local runs, listening on 127.0.0.1.

    /usr/bin/python3 scripts/smtp_test_server.py --port P --password PW \
        --maildir DIR --certdir CERTDIR [--no-starttls] [--delay SECONDS]

Behaves like a strict submission server: STARTTLS is required before
anything but EHLO/HELO/NOOP/QUIT, AUTH (PLAIN or LOGIN, any user name, the
given password) only over TLS, and no mail without AUTH. With --no-starttls
the server has no TLS at all, so it never offers STARTTLS nor AUTH: a client
must then refuse to go on.

CERTDIR receives a test CA (ca.pem, ca.key) and a certificate for
"localhost" and 127.0.0.1 signed by it (server.pem, server.key), made once
with the openssl command and reused afterwards. Clients trust the CA through
SSL_CERT_FILE=CERTDIR/ca.pem.

Every accepted message becomes one file DIR/<nanoseconds>-<n>.eml, written
under a hidden temporary name and renamed when complete, so a reader never
sees half a message. The file holds "X-Envelope-From: <addr>\\n", one
"X-Envelope-To: <addr>\\n" per recipient, a blank line ("\\n"), then the
message bytes exactly as received (CR LF line ends, dot-stuffing undone).

Recipients whose local part starts with "refuse" are refused at RCPT
("550 5.1.1 Mailbox unavailable"); a message for a recipient whose local part
starts with "nodata" is refused at the end of DATA
("554 5.6.0 Message refused").

With --delay SECONDS every message is held that long at the end of DATA
before it is saved and accepted: a slow mail provider.

Prints "ready" once it listens; ends cleanly on SIGTERM or SIGINT.
"""

import argparse
import asyncio
import fcntl
import hmac
import itertools
import logging
import os
import signal
import ssl
import subprocess
import sys
import tempfile
import time

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def run_openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def ensure_certificates(certdir):
    """Creates the CA and the server certificate unless they exist already.

    Several servers may share CERTDIR and start at the same moment, so the
    check and the creation run under a lock, and each file appears by rename.
    """
    os.makedirs(certdir, exist_ok=True)
    names = ["ca.pem", "ca.key", "server.pem", "server.key"]
    with open(os.path.join(certdir, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if all(os.path.exists(os.path.join(certdir, n)) for n in names):
            return
        with tempfile.TemporaryDirectory(dir=certdir) as work:
            w = lambda n: os.path.join(work, n)
            run_openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "3650",
                        "-keyout", w("ca.key"), "-out", w("ca.pem"),
                        "-subj", "/CN=velund test CA",
                        "-addext", "basicConstraints=critical,CA:TRUE",
                        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
            run_openssl("req", "-newkey", "rsa:2048", "-nodes",
                        "-keyout", w("server.key"), "-out", w("server.csr"),
                        "-subj", "/CN=localhost")
            with open(w("ext.cnf"), "w") as ext:
                ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                          "basicConstraints=critical,CA:FALSE\n"
                          "keyUsage=critical,digitalSignature,keyEncipherment\n"
                          "extendedKeyUsage=serverAuth\n")
            run_openssl("x509", "-req", "-in", w("server.csr"), "-days", "825",
                        "-CA", w("ca.pem"), "-CAkey", w("ca.key"), "-CAcreateserial",
                        "-extfile", w("ext.cnf"), "-out", w("server.pem"))
            for n in names:
                os.replace(w(n), os.path.join(certdir, n))


def local_part(address):
    return address.rsplit("@", 1)[0].strip('"').lower()


class Handler:
    def __init__(self, maildir, delay=0.0):
        self.maildir = maildir
        self.delay = delay
        self.sequence = itertools.count(1)

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if local_part(address).startswith("refuse"):
            return "550 5.1.1 Mailbox unavailable"
        envelope.rcpt_tos.append(address)
        envelope.rcpt_options.extend(rcpt_options)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if any(local_part(r).startswith("nodata") for r in envelope.rcpt_tos):
            return "554 5.6.0 Message refused"
        if self.delay > 0:
            await asyncio.sleep(self.delay)
        self.save(envelope)
        return "250 OK"

    def save(self, envelope):
        head = "X-Envelope-From: %s\n" % envelope.mail_from
        head += "".join("X-Envelope-To: %s\n" % r for r in envelope.rcpt_tos)
        data = head.encode("utf-8", "surrogateescape") + b"\n" + envelope.original_content
        name = "%d-%d.eml" % (time.time_ns(), next(self.sequence))
        fd, tmp = tempfile.mkstemp(prefix=".", suffix=".tmp", dir=self.maildir)
        os.fchmod(fd, 0o644)
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.replace(tmp, os.path.join(self.maildir, name))


class LongLineSMTP(SMTP):
    # A line longer than the 1000 octets a strict server allows is kept, not
    # refused, so a test sees what was sent and can say what is wrong with it.
    line_length_limit = 1 << 20


def make_authenticator(password):
    expected = password.encode("utf-8")

    def authenticate(server, session, envelope, mechanism, auth_data):
        if not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        if hmac.compare_digest(auth_data.password, expected):
            return AuthResult(success=True, auth_data=auth_data.login)
        # Not handled: the server answers "535 5.7.8 Authentication
        # credentials invalid" and the dialogue goes on.
        return AuthResult(success=False, handled=False)

    return authenticate


def tls_context(certdir):
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(os.path.join(certdir, "server.pem"), os.path.join(certdir, "server.key"))
    return ctx


async def serve(args):
    os.makedirs(args.maildir, exist_ok=True)
    ensure_certificates(args.certdir)
    context = None if args.no_starttls else tls_context(args.certdir)
    handler = Handler(args.maildir, args.delay)
    loop = asyncio.get_running_loop()

    def factory():
        return LongLineSMTP(handler, hostname="localhost", loop=loop,
                            tls_context=context, require_starttls=context is not None,
                            auth_required=True, auth_require_tls=True,
                            authenticator=make_authenticator(args.password),
                            enable_SMTPUTF8=True, decode_data=False)

    server = await loop.create_server(factory, host="127.0.0.1", port=args.port)
    stop = asyncio.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    print("ready", flush=True)
    await stop.wait()
    server.close()
    await server.wait_closed()


def main():
    parser = argparse.ArgumentParser(description="SMTP mail catcher with STARTTLS and AUTH")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--maildir", required=True)
    parser.add_argument("--certdir", required=True)
    parser.add_argument("--no-starttls", action="store_true")
    parser.add_argument("--delay", type=float, default=0.0)
    args = parser.parse_args()
    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
    # aiosmtpd warns about its own use of a deprecated field at every login.
    logging.getLogger("mail.log").addFilter(lambda r: "login_data is deprecated" not in r.getMessage())
    asyncio.run(serve(args))


if __name__ == "__main__":
    main()
