#!/usr/bin/env bash
# Runs a command with the test services of this checkout: a private MariaDB
# server (.run/test-db) and two SMTP test servers, with and without STARTTLS
# (.run/test-smtp), on free ports. The command sees the TEST_* variables and
# SSL_CERT_FILE that the tests read; the services are stopped on every way
# out. The exit status is the command's.
#
#   scripts/with-services.sh ctest --test-dir build -L admin
#   scripts/with-services.sh bash tests/browser/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# shellcheck source=scripts/services.sh
source scripts/services.sh

if (($# == 0)); then
    echo "usage: $0 COMMAND [ARGS...]" >&2
    exit 2
fi

run=$root/.run
db_dir=$run/test-db
smtp_dir=$run/test-smtp
mkdir -p "$run" "$smtp_dir"

smtp_pids=()
# shellcheck disable=SC2317  # called by the trap
cleanup() {
    local status=$?
    local pid
    for pid in "${smtp_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    bash scripts/mariadb.sh stop "$db_dir" || true
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Starts an SMTP test server (port, name, further options) and keeps its pid.
start_smtp() {
    local port=$1 name=$2 started=0
    shift 2
    start_smtp_server "$smtp_dir/$name.out" --port "$port" --password "$TEST_SMTP_PASSWORD" \
        --maildir "$TEST_SMTP_MAILDIR" --certdir "$smtp_dir/certs" "$@" && started=1
    smtp_pids+=("$SMTP_SERVER_PID")
    if ((!started)); then
        echo "with-services.sh: the SMTP test server ($name) did not start" >&2
        exit 1
    fi
}

# A server left over from an interrupted run would keep its old port.
bash scripts/mariadb.sh stop "$db_dir"
export TEST_DB_HOST=127.0.0.1
TEST_DB_PORT=$(free_port 33310)
export TEST_DB_PORT
export TEST_DB_USER=velund
export TEST_DB_PASSWORD=velund
bash scripts/mariadb.sh start "$db_dir" "$TEST_DB_PORT"

rm -rf "$smtp_dir/mail"
mkdir -p "$smtp_dir/mail"
export TEST_SMTP_PASSWORD=smtp-test-kennwort
export TEST_SMTP_MAILDIR=$smtp_dir/mail
TEST_SMTP_PORT=$(free_port 33325)
export TEST_SMTP_PORT
start_smtp "$TEST_SMTP_PORT" starttls
TEST_SMTP_PLAIN_PORT=$(free_port $((TEST_SMTP_PORT + 1)))
export TEST_SMTP_PLAIN_PORT
start_smtp "$TEST_SMTP_PLAIN_PORT" plain --no-starttls
export SSL_CERT_FILE=$smtp_dir/certs/ca.pem

status=0
"$@" || status=$?
exit "$status"
