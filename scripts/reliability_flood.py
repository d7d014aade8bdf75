#!/usr/bin/python3
"""Floods for scripts/reliability.sh (standard library only).

    logins   --base U --maildir DIR --kind member|invented|many|venue
             [--count N] [--seconds S] [--name N --email E]
             member:   N logins of one member from one address within S seconds,
                       then the member signs in with the code mailed first;
             invented: N sign-ups with invented names and addresses from one
                       address;
             many:     N sign-ups, each from an address of its own;
             venue:    the existing members "Treffen 1" .. "Treffen N"
                       (treffen-<i>@example.org) sign in from one address;
             prints "key=value" figures: replies by status, mails that arrived
             for the addresses used, for member also the sign-in's status
    chunks   --port P --pid PID [--mib 64]
             sends one chunk-size line with MiB of extensions and reads the
             reply while sending; prints the status, the bytes sent and the
             growth of the server's peak resident memory (VmHWM) in KiB
    inflight --port P --pid PID
             sends half a request head, sends SIGTERM to PID, then the rest of
             the head a second later; prints the status of the reply
"""

import argparse
import email
import email.policy
import glob
import http.client
import os
import re
import signal
import socket
import threading
import time
import urllib.parse


def post(base, path, fields, headers=None):
    u = urllib.parse.urlsplit(base)
    conn = http.client.HTTPConnection(u.hostname, u.port, timeout=30)
    h = {"Content-Type": "application/x-www-form-urlencoded"}
    h.update(headers or {})
    try:
        conn.request("POST", path, body=urllib.parse.urlencode(fields), headers=h)
        res = conn.getresponse()
        res.read()
        return res.status
    except (OSError, http.client.HTTPException):
        return 0
    finally:
        conn.close()


def mails_to(maildir, addresses):
    """The mails in maildir for any of the addresses, oldest first."""
    wanted = {a.lower() for a in addresses}
    out = []
    for path in sorted(glob.glob(os.path.join(maildir, "*.eml"))):
        with open(path, "rb") as f:
            msg = email.message_from_binary_file(f, policy=email.policy.default)
        to = [str(t).strip("<>").lower() for t in msg.get_all("X-Envelope-To", [])]
        if wanted.intersection(to):
            out.append(msg)
    return out


def code_in(msg):
    part = msg.get_body(preferencelist=("html", "plain"))
    text = part.get_content() if part is not None else ""
    m = re.search(r"lautet: <b>([^<]*)</b>", text)
    return m.group(1) if m else ""


def cmd_logins(a):
    tag = "%d%d" % (os.getpid(), int(time.time()))
    statuses = {}
    addresses = []
    plan = []
    if a.kind == "member":
        addresses = [a.email]
        plan = [(a.name, a.email, "198.51.100.1")] * a.count
    elif a.kind == "invented":
        for i in range(a.count):
            addr = "erfunden-%s-%d@example.org" % (tag, i)
            addresses.append(addr)
            plan.append(("Erfunden %s %d" % (tag, i), addr, "198.51.100.2"))
    elif a.kind == "many":
        for i in range(a.count):
            addr = "viele-%s-%d@example.org" % (tag, i)
            addresses.append(addr)
            plan.append(("Viele %s %d" % (tag, i), addr, "10.%d.%d.1" % (i // 256, i % 256)))
    elif a.kind == "venue":
        for i in range(1, a.count + 1):
            addr = "treffen-%d@example.org" % i
            addresses.append(addr)
            plan.append(("Treffen %d" % i, addr, "192.0.2.77"))
    pause = a.seconds / max(1, len(plan))
    start = time.time()
    for n, (name, addr, client) in enumerate(plan):
        st = post(a.base, "/login", {"name": name, "email": addr}, {"X-Forwarded-For": client})
        statuses[st] = statuses.get(st, 0) + 1
        delay = start + (n + 1) * pause - time.time()
        if delay > 0:
            time.sleep(delay)
    elapsed = time.time() - start
    mails = mails_to(a.maildir, addresses)
    fig = ["requests=%d" % len(plan), "seconds=%.1f" % elapsed, "mails=%d" % len(mails)]
    fig += ["status_%d=%d" % (k, v) for k, v in sorted(statuses.items())]
    if a.kind == "member" and mails:
        fig.append("first_code_verify=%d" % post(a.base, "/verify",
                                                  {"name": a.name, "email": a.email, "code": code_in(mails[0])},
                                                  {"X-Forwarded-For": "198.51.100.1"}))
    print(" ".join(fig))


def vm_hwm_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def read_reply(sock, out):
    data = b""
    try:
        while True:
            got = sock.recv(65536)
            if not got:
                break
            data += got
    except OSError:
        pass
    out.append(data)


def cmd_chunks(a):
    before = vm_hwm_kib(a.pid)
    sock = socket.create_connection(("127.0.0.1", a.port), timeout=30)
    reply = []
    reader = threading.Thread(target=read_reply, args=(sock, reply))
    reader.start()
    sent = 0
    piece = b"b" * 65536
    try:
        sock.sendall(b"POST /login HTTP/1.1\r\nHost: flut\r\nTransfer-Encoding: chunked\r\n\r\n5;a=")
        for _ in range(a.mib * 16):
            sock.sendall(piece)
            sent += len(piece)
    except OSError:
        pass
    try:
        sock.shutdown(socket.SHUT_WR)
    except OSError:
        pass
    reader.join(30)
    sock.close()
    time.sleep(0.5)
    after = vm_hwm_kib(a.pid)
    m = re.match(rb"HTTP/1\.1 (\d{3})", reply[0] if reply else b"")
    print("status=%s extension_bytes_sent=%d peak_rss_before_kib=%d peak_rss_after_kib=%d growth_kib=%d"
          % (m.group(1).decode() if m else "0", sent, before, after, after - before))


def cmd_inflight(a):
    sock = socket.create_connection(("127.0.0.1", a.port), timeout=30)
    sock.sendall(b"GET /login HTTP/1.1\r\nHost: stopp\r\n")
    time.sleep(0.2)
    os.kill(a.pid, signal.SIGTERM)
    time.sleep(1)
    status = "0"
    try:
        sock.sendall(b"\r\n")
        data = b""
        while b"\r\n\r\n" not in data:
            got = sock.recv(65536)
            if not got:
                break
            data += got
        m = re.match(rb"HTTP/1\.1 (\d{3})", data)
        status = m.group(1).decode() if m else "0"
    except OSError:
        pass
    sock.close()
    print("status=%s" % status)


def main():
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="cmd", required=True)
    s = sub.add_parser("logins")
    s.add_argument("--base", required=True)
    s.add_argument("--maildir", required=True)
    s.add_argument("--kind", required=True, choices=["member", "invented", "many", "venue"])
    s.add_argument("--count", type=int, default=100)
    s.add_argument("--seconds", type=float, default=10)
    s.add_argument("--name", default="")
    s.add_argument("--email", default="")
    s = sub.add_parser("chunks")
    s.add_argument("--port", type=int, required=True)
    s.add_argument("--pid", type=int, required=True)
    s.add_argument("--mib", type=int, default=64)
    s = sub.add_parser("inflight")
    s.add_argument("--port", type=int, required=True)
    s.add_argument("--pid", type=int, required=True)
    a = p.parse_args()
    {"logins": cmd_logins, "chunks": cmd_chunks, "inflight": cmd_inflight}[a.cmd](a)


if __name__ == "__main__":
    main()
