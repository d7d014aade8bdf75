#!/usr/bin/env bash
# Browser tests: starts the built server on a free port against a fresh
# database of the test MariaDB and the STARTTLS test SMTP server, runs every
# tests/browser/*.test.mjs one after another with node's test runner (they
# share that server and database), and stops the server on every way out.
#
#   bash tests/browser/run.sh [path/to/velund]     (default: build/velund)
#
# Needs TEST_DB_HOST, TEST_DB_PORT, TEST_DB_USER, TEST_DB_PASSWORD,
# TEST_SMTP_PORT, TEST_SMTP_PASSWORD, TEST_SMTP_MAILDIR and SSL_CERT_FILE, as
# scripts/test.sh exports them. The tests receive VELUND_URL, VELUND_GROUP,
# VELUND_SENDER (the server's sender address: mails of this run carry it as
# envelope sender), VELUND_DUMMY, VELUND_DATABASE and TEST_SMTP_MAILDIR.
# Afterwards the server's log and output and the tests' output are searched
# for the run's one-time codes, session ids and passwords (secrets.sh).
# The login's mail limits per member are off: the tests request codes for
# one member within seconds.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
binary=$(realpath "${1:-build/velund}")

for v in TEST_DB_HOST TEST_DB_PORT TEST_DB_USER TEST_DB_PASSWORD TEST_SMTP_PORT TEST_SMTP_PASSWORD \
    TEST_SMTP_MAILDIR SSL_CERT_FILE; do
    if [[ -z "${!v:-}" ]]; then
        echo "run.sh: $v is not set" >&2
        exit 1
    fi
done
if [[ ! -x "$binary" ]]; then
    echo "run.sh: no server binary at $binary" >&2
    exit 1
fi
if [[ ! -d tests/browser/node_modules ]]; then
    (cd tests/browser && npm ci --no-audit --no-fund --loglevel=error </dev/null >/dev/null)
fi

sql() {
    mariadb --no-defaults -h "$TEST_DB_HOST" -P "$TEST_DB_PORT" -u "$TEST_DB_USER" -p"$TEST_DB_PASSWORD" -e "$1"
}

work=$(mktemp -d "${TMPDIR:-/tmp}/velund-browser.XXXXXX")
database=velund_browser_$$
# The server gets a database user of its own whose password occurs nowhere
# else, so that finding it in a log means it leaked.
db_user=velund_browser_$$
db_password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
server_pid=
# shellcheck disable=SC2317  # called by the trap
cleanup() {
    local status=$?
    if [[ -n "$server_pid" ]]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    sql "DROP DATABASE IF EXISTS \`$database\`" 2>/dev/null || true
    bash "$root/tests/browser/secrets.sh" drop "$database" 2>/dev/null || true
    sql "DROP USER IF EXISTS '$db_user'@'127.0.0.1'" 2>/dev/null || true
    if ((status != 0)) && [[ -f "$work/log/app.log" ]]; then
        echo "run.sh: the last lines of the server's log:" >&2
        tail -n 40 "$work/log/app.log" >&2
    fi
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
sql "CREATE DATABASE \`$database\`"
sql "CREATE USER '$db_user'@'127.0.0.1' IDENTIFIED BY '$db_password';
    GRANT ALL PRIVILEGES ON \`$database\`.* TO '$db_user'@'127.0.0.1'"

# The server finds templates/ and static/ in its working directory and
# writes log/app.log there; the repository's own log stays untouched.
ln -s "$root/templates" "$work/templates"
ln -s "$root/static" "$work/static"
mkdir "$work/log"

export VELUND_URL=http://localhost:$port
export VELUND_GROUP="Klasse 10b"
export VELUND_SENDER=velund-browser-$$@localhost
export VELUND_DUMMY=ohne-adresse-$$@localhost
export VELUND_DATABASE=$database

(
    cd "$work"
    exec env APP_PORT="$port" MYADMIN_PORT=8081 APP_GRUPPENNAME="$VELUND_GROUP" APP_DUMMYMAIL="$VELUND_DUMMY" \
        DB_MARIADB_HOST="$TEST_DB_HOST" DB_MARIADB_DATABASE="$database" DB_MARIADB_USER="$db_user" \
        DB_MARIADB_PASSWORD="$db_password" APP_MARIADB_PORT="$TEST_DB_PORT" \
        SMTP_HOST=localhost SMTP_PORT="$TEST_SMTP_PORT" SMTP_EMAIL="$VELUND_SENDER" \
        SMTP_PASSWORD="$TEST_SMTP_PASSWORD" \
        APP_LOGIN_MAIL_GAP=0 APP_LOGIN_MAILS_PER_MEMBER_HOUR=0 APP_NEW_MEMBERS_PER_ADDRESS_HOUR=0 \
        APP_LOGIN_MAILS_PER_HOUR=0 "$binary" -loglevel debug
) </dev/null >"$work/server.out" 2>&1 &
server_pid=$!

for ((i = 0; i < 150; i++)); do
    if curl -s -o /dev/null "http://127.0.0.1:$port/login"; then break; fi
    if ! kill -0 "$server_pid" 2>/dev/null; then
        echo "run.sh: the server ended before it served:" >&2
        cat "$work/server.out" >&2
        exit 1
    fi
    sleep 0.2
done
if ! curl -s -o /dev/null "http://127.0.0.1:$port/login"; then
    echo "run.sh: the server does not answer on port $port" >&2
    exit 1
fi

bash "$root/tests/browser/secrets.sh" prepare "$database"

cd tests/browser
status=0
node --test --test-concurrency=1 ./*.test.mjs 2>&1 | tee "$work/tests.out" || status=1
SECRET_PASSWORDS=$(printf '%s\n' "$db_password" "$TEST_SMTP_PASSWORD") \
    bash "$root/tests/browser/secrets.sh" scan "$database" "$work/log/app.log" "$work/server.out" "$work/tests.out" ||
    status=1
exit "$status"
