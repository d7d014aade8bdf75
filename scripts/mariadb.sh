#!/bin/bash
# A private MariaDB server for development and tests.
#   mariadb.sh start DATADIR PORT    initialise DATADIR when empty, start, create user velund
#   mariadb.sh stop DATADIR          shut down and wait until the process is gone
#   mariadb.sh restart DATADIR PORT
# The server listens on 127.0.0.1:PORT; socket, pid file and error log live in DATADIR.
set -euo pipefail

usage() { echo "usage: $0 start|restart DATADIR PORT | stop DATADIR" >&2; exit 2; }

alive() {  # a process that has not ended (an unreaped one has)
    local state
    state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
    [[ -n "$state" && "$state" != Z ]]
}

running() {  # pid of the server of DATADIR, if it is alive
    local pid
    [[ -f "$DATADIR/mariadbd.pid" ]] || return 1
    pid=$(<"$DATADIR/mariadbd.pid")
    [[ -n "$pid" ]] && alive "$pid" && echo "$pid"
}

client() { mariadb --no-defaults --protocol=socket --socket="$DATADIR/mariadbd.sock" -uroot; }

start() {
    mkdir -p "$DATADIR"
    DATADIR=$(cd "$DATADIR" && pwd)
    if running >/dev/null; then return 0; fi
    local as_user=()
    [[ $(id -u) -eq 0 ]] && as_user=(--user=root)
    if [[ -z "$(ls -A "$DATADIR")" ]]; then
        mariadb-install-db --no-defaults "${as_user[@]}" --datadir="$DATADIR" \
            --auth-root-authentication-method=normal --skip-test-db \
            >"$DATADIR/install.log" 2>&1 || { cat "$DATADIR/install.log" >&2; exit 1; }
    fi
    rm -f "$DATADIR/mariadbd.pid"
    mariadbd --no-defaults "${as_user[@]}" --datadir="$DATADIR" \
        --bind-address=127.0.0.1 --port="$PORT" \
        --socket="$DATADIR/mariadbd.sock" --pid-file="$DATADIR/mariadbd.pid" \
        --log-error="$DATADIR/error.log" \
        --innodb-buffer-pool-size=64M --character-set-server=utf8mb4 \
        --collation-server=utf8mb4_unicode_ci \
        </dev/null >/dev/null 2>&1 &
    local i
    for ((i = 0; i < 60; i++)); do
        if mariadb-admin --no-defaults --socket="$DATADIR/mariadbd.sock" -uroot ping >/dev/null 2>&1; then
            break
        fi
        sleep 0.5
    done
    if ((i == 60)); then
        echo "mariadb did not start in $DATADIR:" >&2
        cat "$DATADIR/error.log" >&2 || true
        exit 1
    fi
    client <<'SQL'
CREATE USER IF NOT EXISTS 'velund'@'127.0.0.1' IDENTIFIED BY 'velund';
CREATE USER IF NOT EXISTS 'velund'@'localhost' IDENTIFIED BY 'velund';
GRANT ALL PRIVILEGES ON *.* TO 'velund'@'127.0.0.1' WITH GRANT OPTION;
GRANT ALL PRIVILEGES ON *.* TO 'velund'@'localhost' WITH GRANT OPTION;
SQL
}

stop() {
    [[ -d "$DATADIR" ]] || return 0
    local pid i
    pid=$(running) || return 0
    kill "$pid"
    for ((i = 0; i < 120; i++)); do
        alive "$pid" || return 0
        sleep 0.5
    done
    echo "mariadb (pid $pid) did not stop; killing it" >&2
    kill -9 "$pid" 2>/dev/null || true
}

[[ $# -ge 2 ]] || usage
DATADIR=$2
case "$1" in
    start) [[ $# -eq 3 ]] || usage; PORT=$3; start ;;
    stop) [[ $# -eq 2 ]] || usage; stop ;;
    restart) [[ $# -eq 3 ]] || usage; PORT=$3; stop; start ;;
    *) usage ;;
esac
