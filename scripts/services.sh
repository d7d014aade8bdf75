# shellcheck shell=bash
# Shell functions for the scripts that start their own services; sourced,
# not run.

services_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# free_port [FIRST]: the first port from FIRST upwards on which nothing
# listens; without FIRST, a free one that the kernel picks.
# shellcheck disable=SC2120  # FIRST is optional
free_port() {
    /usr/bin/python3 - "${1:-0}" <<'PY'
import socket, sys
port = int(sys.argv[1])
while True:
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
        port = s.getsockname()[1]
        break
    except OSError:
        port += 1
    finally:
        s.close()
print(port)
PY
}

# start_smtp_server OUT ARGS...: starts the SMTP test server with ARGS in the
# background, its output going to OUT, and waits up to 20 s for its "ready"
# line. Sets SMTP_SERVER_PID. When it does not start, shows OUT on standard
# error and returns 1.
start_smtp_server() {
    local out=$1
    shift
    : >"$out"
    /usr/bin/python3 "$services_dir/smtp_test_server.py" "$@" </dev/null >"$out" 2>&1 &
    SMTP_SERVER_PID=$!
    local i
    for ((i = 0; i < 100; i++)); do
        grep -q '^ready' "$out" && return 0
        kill -0 "$SMTP_SERVER_PID" 2>/dev/null || break
        sleep 0.2
    done
    cat "$out" >&2
    return 1
}
