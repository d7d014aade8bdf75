#!/usr/bin/env bash
# The heavy reliability figures in one run:
#
#   scripts/reliability.sh [--no-build | --binary PATH] [--only guess,db,mail,slow,flood,stop,fuzz]
#                          [--slow-seconds S] [--fuzz-seconds S]
#
# Builds velund (Release) into build-reliability/, starts its own MariaDB
# (.run/reliability-db), two SMTP test servers (with and without STARTTLS)
# and the server on free ports, loads bench/seed.sql and measures:
#   guess  1,000 wrong one-time codes against one member;
#   db     database faults under load (wrk, 16 connections): restart, KILL of
#          the pooled connections, wait_timeout 2 s and idle, max_connections
#          below the load; crashes, recovery time, lost or doubled writes;
#   mail   SMTP down, silent, without STARTTLS, refusing AUTH, untrusted
#          certificate: reply and its time, credentials sent in the clear;
#   slow   slowhttptest slow head, slow body and slow read with 1,000
#          connections while a probe asks for the login page every second;
#   flood  the login's mail limits (with their defaults) against floods of
#          logins, and one chunk-size line with 64 MiB of extensions;
#   stop   SIGTERM right after an event for 40 members, with a mail server
#          that takes 25 s per mail;
#   fuzz   scripts/fuzz.sh with the given time per target.
# The figures are printed and written to docs/reliability-results.txt
# (docs/reliability.md explains them). Everything started here is stopped
# on exit, also after a failure. About 40 minutes with the defaults.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
export LC_ALL=C.UTF-8
# shellcheck source=scripts/services.sh
source scripts/services.sh

BUILD_FIRST=1
VELUND=
ONLY=
SLOW_SECONDS=60
FUZZ_SECONDS=300
while [[ $# -gt 0 ]]; do
    case "$1" in
        --no-build) BUILD_FIRST=0 ;;
        --binary) BUILD_FIRST=0; VELUND=$(realpath "$2"); shift ;;
        --only) ONLY=$2; shift ;;
        --slow-seconds) SLOW_SECONDS=$2; shift ;;
        --fuzz-seconds) FUZZ_SECONDS=$2; shift ;;
        *) echo "usage: $0 [--no-build | --binary PATH] [--only guess,db,mail,slow,flood,stop,fuzz] [--slow-seconds S] [--fuzz-seconds S]" >&2; exit 2 ;;
    esac
    shift
done
wanted() { [[ ",${ONLY:-guess,db,mail,slow,flood,stop,fuzz}," == *",$1,"* ]]; }

BUILD=$ROOT/build-reliability
VELUND=${VELUND:-$BUILD/velund}
RUN=$ROOT/.run/reliability
DBDIR=$ROOT/.run/reliability-db
# Only a complete run replaces the figures of the documentation.
RESULTS=$ROOT/docs/reliability-results.txt
[[ -n $ONLY ]] && RESULTS=$ROOT/.run/reliability-results.txt
DATABASE=reliab
AUDIT=reliab_audit
TOOLS=(/usr/bin/python3 "$ROOT/scripts/reliability_tools.py")
FLOOD=(/usr/bin/python3 "$ROOT/scripts/reliability_flood.py")
SENDER=velund-zuverlaessig@localhost
SMTP_PW=smtp-zuverlaessig-$RANDOM$RANDOM
MEMBER_ID=4     # Dieter Becker: the probe's and the load's member
WRITER_ID=5     # the member whose numbered updates are counted
GUESS_ID=6      # the member whose code is guessed
EVENT=16        # an event to come

log() { printf '[reliability %(%H:%M:%S)T] %s\n' -1 "$*" >&2; }
die() { log "FEHLER: $*"; exit 1; }
now() { date +%s.%N; }

# ---------------------------------------------------------------- clean-up

VELUND_PID=
HELPERS=()   # background helpers of the current step
ADMIN_FD=
cleanup() {
    local status=$?
    set +e
    stop_helpers
    [[ -n "$ADMIN_FD" ]] && exec 7>&-
    stop_velund
    for pid in "${SMTP_PIDS[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
    [[ -d "$DBDIR" ]] && scripts/mariadb.sh stop "$DBDIR"
    ((status != 0)) && log "abgebrochen (Status $status); Ausgaben unter $RUN"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

stop_helpers() {
    local pid
    for pid in "${HELPERS[@]}"; do kill -INT "$pid" 2>/dev/null || true; done
    for pid in "${HELPERS[@]}"; do wait "$pid" 2>/dev/null || true; done
    HELPERS=()
}

# ---------------------------------------------------------------- set-up

build() {
    bash scripts/install-deps.sh
    log "baue velund (Release) in build-reliability"
    mkdir -p "$ROOT/.run"
    if ! { cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF &&
        ninja -C "$BUILD" -j2 velund; } >"$ROOT/.run/reliability-build.log" 2>&1; then
        tail -n 40 "$ROOT/.run/reliability-build.log" >&2
        die "Bau fehlgeschlagen (.run/reliability-build.log)"
    fi
}

sql() { mariadb --no-defaults --default-character-set=utf8mb4 -N -B -h127.0.0.1 -P"$DB_PORT" -uvelund -pvelund "$@"; }

start_database() {
    DB_PORT=$(free_port)
    log "MariaDB auf Port $DB_PORT"
    scripts/mariadb.sh stop "$DBDIR"
    scripts/mariadb.sh start "$DBDIR" "$DB_PORT"
    sql -e "DROP DATABASE IF EXISTS $DATABASE; CREATE DATABASE $DATABASE; DROP DATABASE IF EXISTS $AUDIT; CREATE DATABASE $AUDIT"
}

SMTP_PIDS=()
start_smtp() {  # port name [--no-starttls]
    local port=$1 name=$2
    shift 2
    local started=0
    start_smtp_server "$RUN/smtp-$name.out" --port "$port" --password "$SMTP_PW" --maildir "$RUN/mail" \
        --certdir "$RUN/certs" "$@" && started=1
    SMTP_PIDS+=("$SMTP_SERVER_PID")
    ((started)) || die "SMTP-Testserver $name meldet sich nicht"
}

wait_ready() {  # file what
    local i
    for ((i = 0; i < 100; i++)); do
        grep -q '^ready' "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    cat "$1" >&2
    die "$2 meldet sich nicht"
}

# Starts a background helper of the current step and waits for its "ready".
helper() {  # name command...
    local name=$1
    shift
    "$@" </dev/null >"$RUN/$name.out" 2>&1 &
    HELPERS+=($!)
    if [[ $name == relay* || $name == silent* ]]; then wait_ready "$RUN/$name.out" "$name"; fi
}

stop_velund() {
    if [[ -n "$VELUND_PID" ]] && kill -0 "$VELUND_PID" 2>/dev/null; then
        kill "$VELUND_PID"
        wait "$VELUND_PID" 2>/dev/null || true
    fi
    VELUND_PID=
}

# Starts the server with the standard settings and the given changes:
# NAME=VALUE replaces a setting, -NAME removes it.
start_velund() {
    stop_velund
    local settings=(
        APP_GRUPPENNAME="Zuverlässigkeit" SMTP_EMAIL="$SENDER" SMTP_HOST=localhost SMTP_PORT="$SMTP_TLS_PORT"
        SMTP_PASSWORD="$SMTP_PW" APP_PORT="$APP_PORT" MYADMIN_PORT=8081 DB_MARIADB_HOST=127.0.0.1
        DB_MARIADB_DATABASE="$DATABASE" DB_MARIADB_USER=velund DB_MARIADB_PASSWORD=velund
        APP_DUMMYMAIL=ohne@mail.invalid APP_MARIADB_PORT="$DB_PORT" SSL_CERT_FILE="$RUN/certs/ca.pem"
        # Members sign in again and again here; the mail flood switches the
        # login's mail limits back on.
        APP_LOGIN_MAIL_GAP=0 APP_LOGIN_MAILS_PER_MEMBER_HOUR=0 APP_NEW_MEMBERS_PER_ADDRESS_HOUR=0
        APP_LOGIN_MAILS_PER_HOUR=0
    )
    local unset=(-u APP_URL -u APP_TESTCODE -u SSL_CERT_FILE -u SSL_CERT_DIR) s kept i
    for s in "$@"; do
        kept=()
        for i in "${settings[@]}"; do
            [[ ${i%%=*} == "${s#-}" || ${i%%=*} == "${s%%=*}" ]] || kept+=("$i")
        done
        settings=("${kept[@]}")
        [[ $s == -* ]] || settings+=("$s")
    done
    (
        cd "$RUN/work"
        exec env "${unset[@]}" "${settings[@]}" "$VELUND"
    ) </dev/null >>"$RUN/velund.out" 2>&1 &
    VELUND_PID=$!
    local i
    for ((i = 0; i < 120; i++)); do
        kill -0 "$VELUND_PID" 2>/dev/null || { tail "$RUN/velund.out" >&2; die "velund hat sich beendet"; }
        [[ $(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$APP_PORT/login") == 200 ]] && return
        sleep 0.25
    done
    die "velund antwortet nicht"
}

seed() {
    log "lade Testdaten"
    sql "$DATABASE" <bench/seed.sql
    MEMBER_COOKIE="session_token_127x0x0x1=$(sql "$DATABASE" -e "SELECT session_id FROM sessions WHERE user_id = $MEMBER_ID LIMIT 1")"
    WRITER_COOKIE="session_token_127x0x0x1=$(sql "$DATABASE" -e "SELECT session_id FROM sessions WHERE user_id = $WRITER_ID LIMIT 1")"
    MEMBER_NAME=$(sql "$DATABASE" -e "SELECT name FROM users WHERE id = $MEMBER_ID")
    # Every applied write of a numbered update leaves a row here: a write
    # applied twice (a statement repeated after a broken connection) shows.
    sql -e "CREATE TABLE $AUDIT.applied (n BIGINT AUTO_INCREMENT PRIMARY KEY, event_id INT, user_id INT, status VARCHAR(20));
        CREATE TRIGGER $DATABASE.audit_insert AFTER INSERT ON $DATABASE.registrations FOR EACH ROW
            INSERT INTO $AUDIT.applied (event_id, user_id, status) SELECT NEW.event_id, NEW.user_id, NEW.status FROM DUAL WHERE NEW.event_id >= 1000000;
        CREATE TRIGGER $DATABASE.audit_update AFTER UPDATE ON $DATABASE.registrations FOR EACH ROW
            INSERT INTO $AUDIT.applied (event_id, user_id, status) SELECT NEW.event_id, NEW.user_id, NEW.status FROM DUAL WHERE NEW.event_id >= 1000000;"
}

FIGURES=()
figure() { FIGURES+=("$*"); log "$*"; }

# ---------------------------------------------------------------- code guessing

measure_guessing() {
    local name email out checked seconds after locks
    name=$(sql "$DATABASE" -e "SELECT name FROM users WHERE id = $GUESS_ID")
    email=$(sql "$DATABASE" -e "SELECT email FROM users WHERE id = $GUESS_ID")
    log "Code raten: 1000 falsche Codes gegen $name"
    local mark
    mark=$(wc -l <"$RUN/work/log/app.log")
    out=$("${TOOLS[@]}" guess --base "http://127.0.0.1:$APP_PORT" --name "$name" --email "$email" \
        --db-port "$DB_PORT" --database "$DATABASE" --count 1000)
    log "$out"
    checked=$(sed -n 's/.*checked=\([0-9]*\).*/\1/p' <<<"$out")
    seconds=$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' <<<"$out")
    after=$(sed -n 's/.*right_code_after=\([0-9]*\).*/\1/p' <<<"$out")
    locks=$(tail -n +"$((mark + 1))" "$RUN/work/log/app.log" | grep -c 'Code-Prüfung für eine Stunde gesperrt' || true)
    local yearly
    yearly=$(/usr/bin/python3 -c "p = $checked / 16777216; print(f'{100 * (1 - (1 - p) ** (24 * 365)):.2f}')")
    figure "Code raten: 1000 falsche Codes in ${seconds} s, davon geprüft ${checked} (erwartet 20);" \
        "richtiger Code danach: Status ${after} (erwartet 401); Sperr-Einträge im Log: ${locks};" \
        "Trefferchance je Jahr bei ${checked} geprüften Codes je Stunde: ${yearly} %"
}

# ---------------------------------------------------------------- database faults

LOAD_PIDS=()
start_load() {  # name writer-start
    local name=$1
    BENCH_SESSION=${MEMBER_COOKIE#*=} BENCH_EVENTS="16,17,18,19,20" \
        wrk -t1 -c8 -d600s --timeout 5s -s bench/wrk/overview.lua "http://127.0.0.1:$APP_PORT/" >"$RUN/db-$name-wrk-overview.out" 2>&1 &
    LOAD_PIDS+=($!)
    BENCH_SESSION=${MEMBER_COOKIE#*=} BENCH_EVENTS="16,17,18,19,20" \
        wrk -t1 -c8 -d600s --timeout 5s -s bench/wrk/update.lua "http://127.0.0.1:$APP_PORT/" >"$RUN/db-$name-wrk-update.out" 2>&1 &
    LOAD_PIDS+=($!)
    "${TOOLS[@]}" probe --url "http://127.0.0.1:$APP_PORT/?event_id=$EVENT" --cookie "$MEMBER_COOKIE" \
        --expect "$MEMBER_NAME" --interval 0.1 --timeout 10 --out "$RUN/db-$name.probe" </dev/null >/dev/null 2>&1 &
    LOAD_PIDS+=($!)
    "${TOOLS[@]}" writer --base "http://127.0.0.1:$APP_PORT" --cookie "$WRITER_COOKIE" --start "$2" \
        --out "$RUN/db-$name.writes" </dev/null >/dev/null 2>&1 &
    LOAD_PIDS+=($!)
}

stop_load() {
    local pid
    for pid in "${LOAD_PIDS[@]}"; do kill -INT "$pid" 2>/dev/null || true; done
    for pid in "${LOAD_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
    LOAD_PIDS=()
}

# The connections of the server to its database.
velund_connections() {
    sql -e "SELECT id FROM information_schema.PROCESSLIST WHERE DB = '$DATABASE' AND ID <> CONNECTION_ID()"
}

kill_velund_connections() {
    local ids
    ids=$(velund_connections | sed 's/^/KILL /; s/$/;/')
    if [[ -n "$ids" ]]; then sql --force -e "$ids" 2>/dev/null || true; fi
}

# Seconds from the moment the database was back to the first good probe,
# and the probes that failed from the fault on.
recovery() {  # probe-file fault-time back-time
    awk -v f="$2" -v b="$3" '
        $1 >= f && $3 == 0 { bad++ }
        $1 >= b && $3 == 1 && !found { found = 1; rec = $1 + $4 - b; if (rec < 0) rec = 0 }
        END { if (!found) rec = -1; printf "%.2f %d\n", rec, bad }' "$1"
}

db_fault() {  # name
    local name=$1 t_fault t_back
    log "Datenbankfehler unter Last: $name"
    start_load "$name" "$WRITER_START"
    WRITER_START=$((WRITER_START + 1000000))
    sleep 5
    t_fault=$(now)
    case "$name" in
        restart)
            scripts/mariadb.sh stop "$DBDIR"
            sleep 2
            scripts/mariadb.sh start "$DBDIR" "$DB_PORT"
            t_back=$(now)
            ;;
        kill)
            kill_velund_connections
            t_back=$(now)
            ;;
        wait_timeout)
            # New connections get 2 s; after 5 s of silence the server has
            # closed every one of them.
            sql -e "SET GLOBAL wait_timeout = 2"
            kill_velund_connections
            sleep 3
            stop_load
            local aborted
            aborted=$(sql -e "SHOW GLOBAL STATUS LIKE 'Aborted_clients'" | cut -f2)
            sleep 5
            DROPPED=$(($(sql -e "SHOW GLOBAL STATUS LIKE 'Aborted_clients'" | cut -f2) - aborted))
            t_back=$(now)
            start_load "$name-after" "$WRITER_START"
            WRITER_START=$((WRITER_START + 1000000))
            ;;
        max_connections)
            # The limit must be raised again later, when the server may hold
            # every slot: the statement goes through a session opened now.
            mkfifo "$RUN/admin.fifo"
            mariadb --no-defaults --force -h127.0.0.1 -P"$DB_PORT" -uvelund -pvelund <"$RUN/admin.fifo" >"$RUN/admin.out" 2>&1 &
            local admin_pid=$!
            exec 7>"$RUN/admin.fifo"
            ADMIN_FD=7
            rm -f "$RUN/admin.fifo"
            local ids
            ids=$(velund_connections | sed 's/^/KILL /; s/$/;/')
            echo "SET GLOBAL max_connections = 6;" >&7
            echo "$ids" >&7
            sleep 10
            echo "SET GLOBAL max_connections = 151;" >&7
            t_back=$(now)
            exec 7>&-
            ADMIN_FD=
            wait "$admin_pid" || true
            ;;
    esac
    sleep 10
    stop_load
    [[ $name == wait_timeout ]] && sql -e "SET GLOBAL wait_timeout = 28800"
    local alive=ja
    kill -0 "$VELUND_PID" 2>/dev/null || alive=NEIN
    if [[ $name == wait_timeout ]]; then
        # The database never left; what counts is whether the first requests
        # after the silence stumble over connections the server had closed.
        local after=$RUN/db-$name-after
        read -r rec bad < <(recovery "$after.probe" "$t_back" "$t_back")
        local refused
        refused=$(awk '$3 != 1 { n++ } END { print n + 0 }' "$after.writes")
        figure "Datenbank $name: velund läuft: $alive; vom Datenbankserver im Leerlauf getrennt: $DROPPED;" \
            "danach misslungene Proben: $bad," \
            "abgewiesene Schreibvorgänge: $refused; erste Probe nach dem Leerlauf: $(head -1 "$after.probe" | awk '{ print $4 }') s"
        IDLE_ERRORS=$((bad + refused))
    else
        read -r rec bad < <(recovery "$RUN/db-$name.probe" "$t_fault" "$t_back")
        figure "Datenbank $name: velund läuft: $alive; Erholung nach Rückkehr der Datenbank: ${rec} s;" \
            "misslungene Proben ab Fehler: $bad"
        RECOVERY_MAX=$(awk -v a="${RECOVERY_MAX:-0}" -v b="$rec" 'BEGIN { print (b > a || b < 0) ? b : a }')
    fi
    [[ $alive == ja ]] || { CRASHES=$((CRASHES + 1)); start_velund; }
}

measure_db_faults() {
    CRASHES=0
    IDLE_ERRORS=0
    WRITER_START=1
    RECOVERY_MAX=0
    for fault in restart kill wait_timeout max_connections; do db_fault "$fault"; done
    local out
    out=$("${TOOLS[@]}" writes --db-port "$DB_PORT" --database "$DATABASE" --audit "$AUDIT" \
        --log "$RUN/work/log/app.log" "$RUN"/db-*.writes)
    figure "Datenbank: Abstürze $CRASHES; längste Erholung ${RECOVERY_MAX} s (Ziel <= 5 s);" \
        "Fehler nach Leerlauf: $IDLE_ERRORS; Schreibvorgänge: $out"
}

# ---------------------------------------------------------------- mail faults

# Whether a recording holds AUTH or the password in any usual form.
credential_hits() {  # file
    [[ -f $1 ]] || { echo 0; return; }
    /usr/bin/python3 - "$1" "$SENDER" "$SMTP_PW" <<'PY'
import base64, sys
data = open(sys.argv[1], "rb").read()
user, pw = sys.argv[2].encode(), sys.argv[3].encode()
needles = [b"AUTH", b"auth ", pw, base64.b64encode(b"\0" + user + b"\0" + pw), base64.b64encode(pw),
           base64.b64encode(b"\0" + user + b"\0" + pw)[:-4]]
print(sum(data.count(n) for n in needles))
PY
}

mail_case() {  # name expected-status record-file velund-settings...
    local name=$1 expected=$2 record=$3
    shift 3
    start_velund "$@"
    local email="mailfehler-$name@example.org" out status seconds
    out=$(curl -s -o /dev/null -w '%{http_code} %{time_total}' -m 120 -H 'X-Forwarded-For: 127.0.0.1' \
        --data-urlencode "name=Mailfehler $name" --data-urlencode "email=$email" "http://127.0.0.1:$APP_PORT/login")
    read -r status seconds <<<"$out"
    stop_helpers
    local hits seen=""
    hits=$(credential_hits "$record")
    # The relay must have seen the dialogue, or finding nothing means nothing.
    if [[ -n $record ]]; then
        seen="; vom Client gesendet: $(stat -c %s "$record" 2>/dev/null || echo 0) Bytes"
        grep -aq STARTTLS "$record" 2>/dev/null && seen+=", darin STARTTLS"
    fi
    figure "Mail $name: Status $status (erwartet $expected) nach ${seconds} s; Zugangsdaten im Klartext: $hits$seen"
    [[ $status == "$expected" ]] || MAIL_WRONG=$((MAIL_WRONG + 1))
    MAIL_LEAKS=$((MAIL_LEAKS + hits))
    if [[ $expected == 422 ]]; then
        MAIL_WORST=$(awk -v a="$MAIL_WORST" -v b="$seconds" 'BEGIN { print (b > a) ? b : a }')
    fi
}

measure_mail_faults() {
    MAIL_WORST=0
    MAIL_WRONG=0
    MAIL_LEAKS=0
    local p r
    log "Mailfehler"
    # Down: nobody listens on the port.
    mail_case down 422 "" SMTP_PORT="$(free_port)"
    # Silent: the connection is taken, but no greeting ever comes.
    p=$(free_port)
    r=$RUN/mail-silent.rec
    helper silent "${TOOLS[@]}" silent --port "$p" --record "$r"
    mail_case silent 422 "$r" SMTP_PORT="$p"
    # No STARTTLS: the server offers neither TLS nor AUTH.
    p=$(free_port)
    r=$RUN/mail-no-starttls.rec
    helper relay-plain "${TOOLS[@]}" relay --port "$p" --target "$SMTP_PLAIN_PORT" --record "$r"
    mail_case no-starttls 422 "$r" SMTP_PORT="$p"
    # AUTH refused: a wrong password.
    p=$(free_port)
    r=$RUN/mail-auth.rec
    helper relay-auth "${TOOLS[@]}" relay --port "$p" --target "$SMTP_TLS_PORT" --record "$r"
    mail_case auth-refused 422 "$r" SMTP_PORT="$p" SMTP_PASSWORD="falsch-$SMTP_PW"
    # A certificate nobody vouches for: the test CA is not trusted.
    p=$(free_port)
    r=$RUN/mail-untrusted.rec
    helper relay-untrusted "${TOOLS[@]}" relay --port "$p" --target "$SMTP_TLS_PORT" --record "$r"
    mail_case untrusted-certificate 422 "$r" SMTP_PORT="$p" -SSL_CERT_FILE
    # The working path through the same relay: the password crosses it
    # inside TLS only.
    p=$(free_port)
    r=$RUN/mail-working.rec
    helper relay-working "${TOOLS[@]}" relay --port "$p" --target "$SMTP_TLS_PORT" --record "$r"
    mail_case working 200 "$r" SMTP_PORT="$p"
    start_velund
    figure "Mail: längste Antwort bei Fehlern ${MAIL_WORST} s (Frist je Schritt 30 s); falsche Status: $MAIL_WRONG;" \
        "Zugangsdaten ohne TLS: $MAIL_LEAKS"
}

# ---------------------------------------------------------------- slow clients

measure_slow_clients() {
    local mode args worst bad connected
    for mode in H B X; do
        case $mode in
            H) args=(-H -i 10 -x 24 -t GET -u "http://127.0.0.1:$APP_PORT/login") ;;
            B) args=(-B -i 10 -x 10 -s 8192 -t POST -u "http://127.0.0.1:$APP_PORT/login") ;;
            X) args=(-X -k 3 -w 10 -y 20 -n 5 -z 32 -u "http://127.0.0.1:$APP_PORT/static/style.css") ;;
        esac
        log "langsame Clients: slowhttptest -$mode, 1000 Verbindungen, $SLOW_SECONDS s"
        rm -f "$RUN/slow-$mode.probe"
        "${TOOLS[@]}" probe --url "http://127.0.0.1:$APP_PORT/login" --expect "Code anfordern" --interval 1 \
            --timeout 30 --out "$RUN/slow-$mode.probe" </dev/null >/dev/null 2>&1 &
        local probe=$!
        # The server cuts a trickling head off after 30 s, and slowhttptest
        # ends when it has no connection left: it starts again until the time
        # is up, so the server faces the attack for the whole time.
        local end=$((SECONDS + SLOW_SECONDS)) round=0
        while ((SECONDS < end - 2)); do
            round=$((round + 1))
            slowhttptest -c 1000 -r 250 -l $((end - SECONDS)) -p 3 -g -o "$RUN/slow-$mode-$round" "${args[@]}" \
                </dev/null >"$RUN/slow-$mode-$round.out" 2>&1 || true
        done
        kill -INT "$probe"
        wait "$probe" || true
        worst=$(awk '{ if ($4 > m) m = $4 } END { printf "%.3f", m }' "$RUN/slow-$mode.probe")
        bad=$(awk '$3 == 0 { n++ } END { print n + 0 }' "$RUN/slow-$mode.probe")
        connected=$(cat "$RUN/slow-$mode"-*.csv | awk -F, '$4 ~ /^[0-9]+$/ && $4 > m { m = $4 } END { print m + 0 }')
        figure "Langsame Clients -$mode: bis zu $connected Verbindungen gleichzeitig in $round Durchgängen;" \
            "längste Probe ${worst} s (Ziel < 1 s); misslungene Proben: $bad von $(wc -l <"$RUN/slow-$mode.probe")"
        kill -0 "$VELUND_PID" 2>/dev/null || die "velund ist während slowhttptest -$mode abgestürzt"
    done
}

# ---------------------------------------------------------------- floods

# Starts the server with the login's mail limits at their defaults. The
# limits are counted in the process, so every flood gets a fresh one.
start_velund_limited() {
    start_velund -APP_LOGIN_MAIL_GAP -APP_LOGIN_MAILS_PER_MEMBER_HOUR -APP_NEW_MEMBERS_PER_ADDRESS_HOUR \
        -APP_LOGIN_MAILS_PER_HOUR
}

field() {  # name key=value-line: the value, 0 when absent
    local v
    v=$(sed -n "s/.*\b$1=\([0-9.]*\).*/\1/p" <<<"$2")
    echo "${v:-0}"
}

measure_floods() {
    local out i values=()
    sql "$DATABASE" -e "INSERT IGNORE INTO users (name, email, is_admin) VALUES ('Flut Mitglied', 'flut-mitglied@example.org', 0)"
    for ((i = 1; i <= 40; i++)); do values+=("('Treffen $i', 'treffen-$i@example.org', 0)"); done
    sql "$DATABASE" -e "INSERT IGNORE INTO users (name, email, is_admin) VALUES $(IFS=,; echo "${values[*]}")"

    log "Mail-Flut: 100 Anmeldungen eines Mitglieds in 10 s"
    start_velund_limited
    out=$("${FLOOD[@]}" logins --base "http://127.0.0.1:$APP_PORT" --maildir "$RUN/mail" --kind member \
        --count 100 --seconds 10 --name "Flut Mitglied" --email flut-mitglied@example.org)
    log "$out"
    figure "Mail-Flut, ein Mitglied: $(field requests "$out") Anmeldungen in $(field seconds "$out") s," \
        "Mails $(field mails "$out") (Grenze 1 je 60 s), Antworten 200: $(field status_200 "$out")," \
        "429: $(field status_429 "$out"); Anmeldung mit dem zuerst gemailten Code: Status $(field first_code_verify "$out") (erwartet 303)"

    log "Mail-Flut: 100 erfundene Anmeldungen von einer Adresse"
    start_velund_limited
    out=$("${FLOOD[@]}" logins --base "http://127.0.0.1:$APP_PORT" --maildir "$RUN/mail" --kind invented \
        --count 100 --seconds 10)
    log "$out"
    figure "Mail-Flut, erfundene Mitglieder von einer Adresse: $(field requests "$out") Anmeldungen in $(field seconds "$out") s," \
        "Mails $(field mails "$out") (Grenze 30), Antworten 200: $(field status_200 "$out"), 429: $(field status_429 "$out")"

    log "Mail-Flut: 400 Anmeldungen von 400 Adressen"
    start_velund_limited
    out=$("${FLOOD[@]}" logins --base "http://127.0.0.1:$APP_PORT" --maildir "$RUN/mail" --kind many \
        --count 400 --seconds 40)
    log "$out"
    local errors
    errors=$(grep -c 'level=ERROR.*Obergrenze der Login-Mails je Stunde erreicht' "$RUN/work/log/app.log" || true)
    figure "Mail-Flut, 400 Adressen: $(field requests "$out") Anmeldungen in $(field seconds "$out") s," \
        "Mails $(field mails "$out") (Grenze 300), Antworten 200: $(field status_200 "$out"), 429: $(field status_429 "$out");" \
        "ERROR-Einträge zur Obergrenze: $errors (erwartet 1)"

    log "Mail-Flut: 40 Mitglieder am Treffpunkt (eine Adresse)"
    start_velund_limited
    out=$("${FLOOD[@]}" logins --base "http://127.0.0.1:$APP_PORT" --maildir "$RUN/mail" --kind venue \
        --count 40 --seconds 60)
    log "$out"
    figure "Treffpunkt: 40 bestehende Mitglieder von einer Adresse in $(field seconds "$out") s:" \
        "Antworten 200: $(field status_200 "$out"), 429: $(field status_429 "$out"), Mails $(field mails "$out") (erwartet 40)"

    log "Chunk-Flut: 64 MiB Erweiterungen in einer Chunk-Zeile"
    start_velund
    for ((i = 0; i < 20; i++)); do curl -s -o /dev/null "http://127.0.0.1:$APP_PORT/login"; done
    out=$("${FLOOD[@]}" chunks --port "$APP_PORT" --pid "$VELUND_PID" --mib 64)
    log "$out"
    figure "Chunk-Flut: $(field extension_bytes_sent "$out") Bytes Erweiterungen gesendet, Antwort $(field status "$out")" \
        "(erwartet 400); Spitzen-RSS vorher $(field peak_rss_before_kib "$out") KiB, nachher" \
        "$(field peak_rss_after_kib "$out") KiB, Zuwachs $(field growth_kib "$out") KiB (Ziel < 1024)"
}

# ---------------------------------------------------------------- orderly stop

measure_orderly_stop() {
    local port maildir=$RUN/mail-langsam i values=() session out status started ended received unsent
    port=$(free_port)
    mkdir -p "$maildir"
    start_smtp_server "$RUN/smtp-langsam.out" --port "$port" --password "$SMTP_PW" --maildir "$maildir" \
        --certdir "$RUN/certs" --delay 25 || die "langsamer SMTP-Testserver meldet sich nicht"
    SMTP_PIDS+=("$SMTP_SERVER_PID")
    sql -e "DROP DATABASE IF EXISTS reliab_stopp; CREATE DATABASE reliab_stopp"
    start_velund DB_MARIADB_DATABASE=reliab_stopp SMTP_PORT="$port"
    for ((i = 1; i <= 40; i++)); do values+=("('Stopp $i', 'stopp-$i@example.org', $((i == 1)))"); done
    session=$(printf 'a%.0s' {1..64})
    sql reliab_stopp -e "INSERT INTO users (name, email, is_admin) VALUES $(IFS=,; echo "${values[*]}");
        INSERT INTO sessions (session_id, user_id, expires_at)
            SELECT '$session', id, NOW() + INTERVAL 1 HOUR FROM users WHERE name = 'Stopp 1'"
    local mark
    mark=$(wc -l <"$RUN/work/log/app.log")
    log "Geordnetes Beenden: Termin für 40 Mitglieder, dann SIGTERM (25 s je Mail)"
    status=$(curl -s -o /dev/null -w '%{http_code}' -b "session_token_127x0x0x1=$session" \
        --data-urlencode "title=Stopp-Probe" --data-urlencode "termin=2027-06-01T18:00" \
        "http://127.0.0.1:$APP_PORT/admin/create-event")
    [[ $status == 303 ]] || die "Termin nicht angelegt (Status $status)"
    started=$(now)
    out=$("${FLOOD[@]}" inflight --port "$APP_PORT" --pid "$VELUND_PID")
    status=0
    wait "$VELUND_PID" || status=$?
    ended=$(now)
    VELUND_PID=
    received=$(find "$maildir" -name '*.eml' | wc -l)
    unsent=$(tail -n +"$((mark + 1))" "$RUN/work/log/app.log" | grep -c 'level=ERROR.*Mail wegen Beenden des Servers nicht gesendet' || true)
    local summary
    summary=$(tail -n +"$((mark + 1))" "$RUN/work/log/app.log" | grep 'msg="Mails beim Beenden"' | sed 's/.*msg="Mails beim Beenden" //')
    figure "Geordnetes Beenden: empfangen $received + als nicht gesendet protokolliert $unsent =" \
        "$((received + unsent)) (erwartet 40); Exit-Status $status; laufende Anfrage beantwortet mit" \
        "Status $(field status "$out"); Dauer ab SIGTERM $(awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.1f", b - a }') s;" \
        "Log: $summary"
    kill "$SMTP_SERVER_PID" 2>/dev/null || true
    start_velund
}

# ---------------------------------------------------------------- fuzzing

measure_fuzzing() {
    log "Fuzzing: $FUZZ_SECONDS s je Ziel"
    local status=0
    bash scripts/fuzz.sh "$FUZZ_SECONDS" >"$RUN/fuzz.out" 2>&1 || status=1
    local line
    while read -r line; do figure "Fuzzing $FUZZ_SECONDS s: ${line#fuzz }"; done < <(grep '^fuzz ' "$RUN/fuzz.out")
    ((status == 0)) || { tail -n 40 "$RUN/fuzz.out" >&2; figure "Fuzzing: FEHLER, siehe $RUN/fuzz.out"; }
}

# ---------------------------------------------------------------- main

# 1,000 slow connections and the server's own need more descriptors than the
# usual 1,024.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || ulimit -n 16384 2>/dev/null || true
if ((BUILD_FIRST)); then build; fi
[[ -x $VELUND ]] || die "kein Server unter $VELUND (ohne --no-build bauen)"
stop_velund
rm -rf "$RUN"
mkdir -p "$RUN/work/log" "$RUN/mail"
ln -s "$ROOT/templates" "$RUN/work/templates"
ln -s "$ROOT/static" "$RUN/work/static"

start_database
SMTP_TLS_PORT=$(free_port)
start_smtp "$SMTP_TLS_PORT" tls
SMTP_PLAIN_PORT=$(free_port)
start_smtp "$SMTP_PLAIN_PORT" plain --no-starttls
APP_PORT=$(free_port)
log "velund auf Port $APP_PORT"
start_velund
seed

wanted guess && measure_guessing
wanted db && measure_db_faults
wanted mail && measure_mail_faults
wanted slow && measure_slow_clients
wanted flood && measure_floods
wanted stop && measure_orderly_stop
wanted fuzz && measure_fuzzing

{
    echo "velund Zuverlässigkeit, $(date '+%Y-%m-%d %H:%M'), $(nproc) Kerne, Commit $(git rev-parse --short HEAD 2>/dev/null || echo '?')"
    printf '%s\n' "${FIGURES[@]}"
} | tee "$RESULTS"
log "Ergebnisse: $RESULTS"
