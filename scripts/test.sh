#!/usr/bin/env bash
# The test command: installs what is missing, builds, starts a private MariaDB
# server and two SMTP test servers (one with STARTTLS, one without), runs every
# test program, each fuzz target for a minute and then the browser tests. The
# services are stopped on every way out. Exits non-zero when anything failed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# shellcheck source=scripts/services.sh
source scripts/services.sh

bash scripts/install-deps.sh
bash scripts/build.sh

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
        echo "test.sh: the SMTP test server ($name) did not start" >&2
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
ctest --test-dir build --output-on-failure -j2 || status=1

# A minute per fuzz target (with its clang build, about ten minutes here).
bash scripts/fuzz.sh 60 || status=1

if [[ -f tests/browser/run.sh ]]; then
    bash tests/browser/run.sh || status=1
fi

if ((status == 0)); then
    echo "test.sh: all tests passed"
else
    echo "test.sh: some tests FAILED" >&2
fi
exit "$status"
