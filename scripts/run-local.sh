#!/usr/bin/env bash
# The run command: installs what is missing, builds, starts a private MariaDB
# server (.run/db) and a local mail catcher (.run/mail), and runs the server
# in the foreground on http://localhost:8080/. Flags are passed on to the
# server (for example: scripts/run-local.sh -loglevel debug). The services
# stop when the server ends.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# shellcheck source=scripts/services.sh
source scripts/services.sh

bash scripts/install-deps.sh
bash scripts/build.sh

run=$root/.run
db_dir=$run/db
mkdir -p "$run" "$run/mail" "$run/certs" "$root/log"

smtp_pid=
# shellcheck disable=SC2317  # called by the trap
cleanup() {
    local status=$?
    if [[ -n $smtp_pid ]]; then
        kill "$smtp_pid" 2>/dev/null || true
        wait "$smtp_pid" 2>/dev/null || true
    fi
    bash scripts/mariadb.sh stop "$db_dir" || true
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

db_port=$(free_port 3307)
bash scripts/mariadb.sh start "$db_dir" "$db_port"
mariadb --no-defaults --protocol=socket --socket="$db_dir/mariadbd.sock" -uroot \
    -e 'CREATE DATABASE IF NOT EXISTS velund CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci'

smtp_port=$(free_port 2525)
smtp_password=local-smtp-kennwort
started=0
start_smtp_server "$run/smtp.out" --port "$smtp_port" --password "$smtp_password" \
    --maildir "$run/mail" --certdir "$run/certs" && started=1
smtp_pid=$SMTP_SERVER_PID
if ((!started)); then
    echo "run-local.sh: the mail catcher did not start" >&2
    exit 1
fi

export APP_GRUPPENNAME="Klasse 10b"
export SMTP_EMAIL=velund@localhost
export SMTP_HOST=localhost
export SMTP_PASSWORD=$smtp_password
export SMTP_PORT=$smtp_port
export APP_PORT=8080
export MYADMIN_PORT=8081
export DB_MARIADB_HOST=127.0.0.1
export DB_MARIADB_DATABASE=velund
export DB_MARIADB_USER=velund
export DB_MARIADB_PASSWORD=velund
export APP_DUMMYMAIL=velund@localhost
export APP_MARIADB_PORT=$db_port
export SSL_CERT_FILE=$run/certs/ca.pem

cat <<MSG
--------------------------------------------------------------------
 Login page:   http://localhost:$APP_PORT/
 Mailed codes: .run/mail/ (the newest file), decoded by
               scripts/show_mail.py
 Log:          log/app.log      Database: 127.0.0.1:$db_port (velund/velund)
 Stop with Ctrl-C.
--------------------------------------------------------------------
MSG

status=0
./build/velund "$@" || status=$?
exit "$status"
