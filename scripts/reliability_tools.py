#!/usr/bin/python3
"""Small clients and servers for scripts/reliability.sh (standard library only).

    probe   --url U [--cookie C] [--expect TEXT] [--interval S] --out FILE
            asks for U every S seconds until SIGTERM; one line per request:
            "<unix time> <status or 0> <1 if good else 0> <seconds>"
    writer  --base U --cookie C --start N --out FILE
            sends participation updates one after another until SIGTERM, each
            with its own event id (1000000 + n) and status "s<n>"; one line
            per request: "<n> <status or 0> <1 if the server took it> <sent> <answered>"
    relay   --port P --target T --record FILE
            passes TCP bytes between 127.0.0.1:P and 127.0.0.1:T and appends
            what the client sent to FILE
    silent  --port P --record FILE
            accepts connections, records what arrives, never answers
    guess   --base U --name N --email E --db-port P --database D [--count 1000]
            guesses one-time codes of one member, asking for a new code
            whenever five guesses have voided the old one; before each guess
            the right code is tried, which shows whether a guess would have
            been checked at that moment; prints "key=value" figures
    writes  --db-port P --database D --audit A --log FILE WRITER_FILES...
            compares the updates sent with the rows stored and the failures
            the server logged; prints "key=value" figures
"""

import argparse
import asyncio
import bisect
import datetime
import glob
import http.client
import random
import re
import signal
import subprocess
import sys
import time
import urllib.parse

stopping = False


def stop(*_):
    global stopping
    stopping = True


signal.signal(signal.SIGTERM, stop)
signal.signal(signal.SIGINT, stop)


class Http:
    """One keep-alive connection, opened again after any failure."""

    def __init__(self, base, timeout=10):
        u = urllib.parse.urlsplit(base)
        self.host, self.port, self.timeout = u.hostname, u.port or 80, timeout
        self.conn = None
        self.location = ""

    def request(self, method, target, body=None, headers=None):
        """(status, body); status 0 when no reply came."""
        headers = dict(headers or {})
        if body is not None:
            headers["Content-Type"] = "application/x-www-form-urlencoded"
        for _ in range(2):
            try:
                if self.conn is None:
                    self.conn = http.client.HTTPConnection(self.host, self.port, timeout=self.timeout)
                self.conn.request(method, target, body=body, headers=headers)
                res = self.conn.getresponse()
                data = res.read()
                if res.getheader("Connection", "").lower() == "close":
                    self.close()
                self.location = res.getheader("Location", "")
                return res.status, data
            except (OSError, http.client.HTTPException):
                self.close()
                # A kept connection the server closed in between is no failure
                # of the request; anything else is.
                if method != "GET":
                    return 0, b""
        return 0, b""

    def close(self):
        if self.conn is not None:
            self.conn.close()
            self.conn = None


def cmd_probe(a):
    u = urllib.parse.urlsplit(a.url)
    target = u.path + ("?" + u.query if u.query else "")
    headers = {"X-Forwarded-For": "127.0.0.1"}
    if a.cookie:
        headers["Cookie"] = a.cookie
    expect = a.expect.encode() if a.expect else None
    with open(a.out, "a", buffering=1) as out:
        while not stopping:
            start = time.time()
            # A new connection each time, as a fresh visitor would come.
            client = Http(a.url, timeout=a.timeout)
            status, body = client.request("GET", target, headers=headers)
            client.close()
            took = time.time() - start
            good = status == 200 and (expect is None or expect in body)
            out.write(f"{start:.3f} {status} {int(good)} {took:.4f}\n")
            time.sleep(max(0.0, a.interval - took))


def cmd_writer(a):
    client = Http(a.base)
    headers = {"X-Forwarded-For": "127.0.0.1", "Cookie": a.cookie}
    n = a.start
    with open(a.out, "a", buffering=1) as out:
        while not stopping:
            body = urllib.parse.urlencode({"event_id": str(1000000 + n), "status": f"s{n}"})
            start = time.time()
            status, _ = client.request("POST", "/update", body=body, headers=headers)
            # The update ends with a redirect to the event when the session
            # check passed, to the login page when it failed.
            taken = int(status == 303 and client.location.startswith("/?event_id="))
            out.write(f"{n} {status} {taken} {start:.3f} {time.time():.3f}\n")
            n += 1
            time.sleep(0.01)


async def serve_until_stopped(server):
    print("ready", flush=True)
    while not stopping:
        await asyncio.sleep(0.2)
    server.close()


def cmd_relay(a):
    async def pipe(reader, writer, record):
        try:
            while data := await reader.read(65536):
                if record is not None:
                    record.write(data)
                    record.flush()
                writer.write(data)
                await writer.drain()
        except OSError:
            pass
        finally:
            writer.close()

    async def handle(client_reader, client_writer):
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", a.target)
        except OSError:
            client_writer.close()
            return
        with open(a.record, "ab") as record:
            await asyncio.gather(pipe(client_reader, server_writer, record), pipe(server_reader, client_writer, None))

    async def main():
        server = await asyncio.start_server(handle, "127.0.0.1", a.port)
        await serve_until_stopped(server)

    asyncio.run(main())


def cmd_silent(a):
    async def handle(reader, writer):
        with open(a.record, "ab") as record:
            try:
                while data := await reader.read(65536):
                    record.write(data)
                    record.flush()
            except OSError:
                pass
        writer.close()

    async def main():
        server = await asyncio.start_server(handle, "127.0.0.1", a.port)
        await serve_until_stopped(server)

    asyncio.run(main())


def sql(a, statement):
    out = subprocess.run(
        ["mariadb", "--no-defaults", "-N", "-B", "-h127.0.0.1", f"-P{a.db_port}", "-uvelund", "-pvelund",
         a.database, "-e", statement],
        check=True, capture_output=True, text=True).stdout
    return out.strip()


def cmd_guess(a):
    client = Http(a.base)
    headers = {"X-Forwarded-For": "203.0.113.7"}
    login = urllib.parse.urlencode({"name": a.name, "email": a.email})
    quoted = a.email.replace("'", "''")
    checked = wrong_answers = new_codes = 0
    code = ""
    start = time.time()
    for i in range(a.count):
        if i % 5 == 0:
            status, _ = client.request("POST", "/login", body=login, headers=headers)
            if status != 200:
                print(f"guess: asking for a code answered {status}", file=sys.stderr)
                sys.exit(1)
            new_codes += 1
            code = sql(a, f"SELECT otp_code FROM users WHERE email = '{quoted}'")
        # Would a guess be checked right now? The right code tells, and a
        # success counts as no failure, so it changes nothing for the guesses.
        right = urllib.parse.urlencode({"name": a.name, "email": a.email, "code": code})
        status, _ = client.request("POST", "/verify", body=right, headers=headers)
        if status == 303:
            checked += 1
        wrong = code
        while wrong == code:
            wrong = f"{random.randrange(16777216):08d}"
        body = urllib.parse.urlencode({"name": a.name, "email": a.email, "code": wrong})
        status, reply = client.request("POST", "/verify", body=body, headers=headers)
        if status != 401 or reply != "Code falsch oder abgelaufen\n".encode():
            wrong_answers += 1
    seconds = time.time() - start
    # After all guesses even the right code of a fresh code is refused.
    client.request("POST", "/login", body=login, headers=headers)
    code = sql(a, f"SELECT otp_code FROM users WHERE email = '{quoted}'")
    right = urllib.parse.urlencode({"name": a.name, "email": a.email, "code": code})
    final, _ = client.request("POST", "/verify", body=right, headers=headers)
    print(f"guesses={a.count} checked={checked} new_codes={new_codes} other_replies={wrong_answers} "
          f"seconds={seconds:.1f} right_code_after={final}")


def cmd_writes(a):
    sent, taken, window = {}, set(), {}
    for path in a.files:
        for line in open(path):
            n, status, took, start, end = line.split()
            sent[int(n)] = int(status)
            window[int(n)] = (float(start), float(end))
            if took == "1":
                taken.add(int(n))
    stored = set()
    for line in sql(a, "SELECT status FROM registrations WHERE event_id >= 1000000").splitlines():
        if re.fullmatch(r"s\d+", line):
            stored.add(int(line[1:]))
    applied = {}
    for line in sql(a, f"SELECT status, COUNT(*) FROM `{a.audit}`.applied GROUP BY status").splitlines():
        status, count = line.split("\t")
        if re.fullmatch(r"s\d+", status):
            applied[int(status[1:])] = int(count)
    # A failed statement is logged at ERROR with its arguments; a connection
    # that could not be opened for it is logged without them, so such a
    # failure is known only by its time.
    failed, unnamed = set(), []
    for path in glob.glob(a.log):
        for line in open(path, errors="replace"):
            if "level=ERROR" not in line:
                continue
            named = False
            for m in re.finditer(r"\bs(\d+)\b", line):
                failed.add(int(m.group(1)))
                named = True
            t = re.match(r"time=(\S+)Z ", line)
            if not named and t and "msg=Connect " in line:
                # The log writes local wall-clock time.
                unnamed.append(datetime.datetime.strptime(t.group(1), "%Y-%m-%dT%H:%M:%S.%f").timestamp())
    unnamed.sort()

    def unnamed_failure_during(n):
        start, end = window[n]
        i = bisect.bisect_left(unnamed, start - 0.002)
        return i < len(unnamed) and unnamed[i] <= end + 0.002
    # A write the server took (its session check passed) is either stored
    # or its statement failed with an ERROR entry naming it; anything else
    # is lost. Writes turned away at the session check are not attempted.
    not_stored = [n for n in taken if n not in stored]
    by_time = sorted(n for n in not_stored if n not in failed and unnamed_failure_during(n))
    lost = sorted(n for n in not_stored if n not in failed and n not in by_time)
    unanswered = sorted(n for n, s in sent.items() if s == 0)
    turned_away = sorted(n for n, s in sent.items() if s != 0 and n not in taken)
    # Stored although the reply said the session check failed.
    phantom = sorted(n for n in stored if n not in taken and sent.get(n, 0) != 0)
    duplicated = sorted(n for n, c in applied.items() if c > 1)
    print(f"sent={len(sent)} taken={len(taken)} stored={len(stored)} failed_logged={len((taken - stored) & failed)} "
          f"failed_logged_by_time={len(by_time)} "
          f"turned_away={len(turned_away)} unanswered={len(unanswered)} lost={len(lost)} phantom={len(phantom)} "
          f"duplicated={len(duplicated)}")
    if lost:
        print("lost writes: " + " ".join(map(str, lost[:20])), file=sys.stderr)
    if duplicated:
        print("duplicated writes: " + " ".join(map(str, duplicated[:20])), file=sys.stderr)


def main():
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="cmd", required=True)
    s = sub.add_parser("probe")
    s.add_argument("--url", required=True)
    s.add_argument("--cookie", default="")
    s.add_argument("--expect", default="")
    s.add_argument("--interval", type=float, default=0.1)
    s.add_argument("--timeout", type=float, default=10)
    s.add_argument("--out", required=True)
    s = sub.add_parser("writer")
    s.add_argument("--base", required=True)
    s.add_argument("--cookie", required=True)
    s.add_argument("--start", type=int, default=1)
    s.add_argument("--out", required=True)
    s = sub.add_parser("relay")
    s.add_argument("--port", type=int, required=True)
    s.add_argument("--target", type=int, required=True)
    s.add_argument("--record", required=True)
    s = sub.add_parser("silent")
    s.add_argument("--port", type=int, required=True)
    s.add_argument("--record", required=True)
    for name in ("guess", "writes"):
        s = sub.add_parser(name)
        s.add_argument("--db-port", required=True)
        s.add_argument("--database", required=True)
        if name == "guess":
            s.add_argument("--base", required=True)
            s.add_argument("--name", required=True)
            s.add_argument("--email", required=True)
            s.add_argument("--count", type=int, default=1000)
        else:
            s.add_argument("--audit", required=True)
            s.add_argument("--log", required=True)
            s.add_argument("files", nargs="+")
    a = p.parse_args()
    {"probe": cmd_probe, "writer": cmd_writer, "relay": cmd_relay, "silent": cmd_silent, "guess": cmd_guess,
     "writes": cmd_writes}[a.cmd](a)


if __name__ == "__main__":
    main()
