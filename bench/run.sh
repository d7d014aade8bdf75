#!/usr/bin/env bash
# Load test of the server beside the limit of the database alone, in one run.
#
#   bench/run.sh [--soak] [--duration S] [--warmup S] [--runs N] [--no-build]
#   bench/run.sh --serve [--no-build]
#
# Builds velund (Release) and the limit program, starts a private MariaDB
# and the server on free ports, loads the data of bench/seed.sql, measures
# the limit and every HTTP case with wrk, and prints one table. The table
# goes to docs/performance-results.txt, the chart to docs/performance.png.
# --soak adds five minutes at 64 connections and reports the server's
# resident memory at their start and end. --serve only sets up database,
# server and data, writes the addresses and sessions to .run/bench/serve.env
# and keeps serving until interrupted (for profiling by hand). Everything
# started here is stopped on exit, also after a failure.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
export LC_ALL=C.UTF-8   # decimal points for awk and sort; characters for wc -m
CLK_TCK=$(getconf CLK_TCK)

SOAK=0
DURATION=15   # seconds of each measured run
WARMUP=3      # seconds of load before the measured runs of a case
RUNS=3        # measured runs per case; the table shows their medians
SOAK_SECONDS=300
BUILD_FIRST=1
SERVE_ONLY=0
while [[ $# -gt 0 ]]; do
    case "$1" in
        --soak) SOAK=1 ;;
        --duration) DURATION=$2; shift ;;
        --warmup) WARMUP=$2; shift ;;
        --runs) RUNS=$2; shift ;;
        --soak-seconds) SOAK_SECONDS=$2; shift ;;
        --no-build) BUILD_FIRST=0 ;;   # take build-bench/ as it is
        --serve) SERVE_ONLY=1 ;;
        *) echo "usage: $0 [--soak] [--duration S] [--warmup S] [--runs N] [--no-build] | --serve [--no-build]" >&2; exit 2 ;;
    esac
    shift
done

BUILD=$ROOT/build-bench
RUN=$ROOT/.run/bench
DBDIR=$ROOT/.run/bench-db
WRK_DIR=$ROOT/bench/wrk
RESULTS=$ROOT/docs/performance-results.txt
CHART=$ROOT/docs/performance.png
DUMMY_EMAIL=ohne@mail.invalid
DUMMY_NAME="Ohne Adresse"
MEMBER_ID=4   # Dieter Becker, no administrator
ADMIN_ID=1    # Anna Becker, administrator

log() { printf '[bench %(%H:%M:%S)T] %s\n' -1 "$*" >&2; }
die() { log "FEHLER: $*"; exit 1; }

# ---------------------------------------------------------------- clean-up

VELUND_PID=
SOAK_WRK_PID=
cleanup() {
    local status=$?
    set +e
    [[ -n "$SOAK_WRK_PID" ]] && kill "$SOAK_WRK_PID" 2>/dev/null
    if [[ -n "$VELUND_PID" ]] && kill -0 "$VELUND_PID" 2>/dev/null; then
        kill "$VELUND_PID"
        wait "$VELUND_PID" 2>/dev/null
    fi
    [[ -d "$DBDIR" ]] && scripts/mariadb.sh stop "$DBDIR"
    [[ $status -ne 0 ]] && log "abgebrochen (Status $status); Server-Ausgabe: $RUN/velund.out"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---------------------------------------------------------------- preparation

install_tools() {
    if [[ -f scripts/install-deps.sh ]]; then
        log "scripts/install-deps.sh"
        bash scripts/install-deps.sh
    fi
    local missing=()
    command -v wrk >/dev/null || missing+=(wrk)
    command -v gnuplot >/dev/null || missing+=(gnuplot-nox)
    command -v curl >/dev/null || missing+=(curl)
    if ((${#missing[@]})); then
        log "installiere ${missing[*]}"
        [[ $(id -u) -eq 0 ]] || die "bitte installieren: ${missing[*]}"
        apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
    fi
}

build() {
    log "baue velund (Release) in build-bench"
    mkdir -p "$ROOT/.run"
    if ! { cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF &&
        ninja -C "$BUILD" -j2 velund; } >"$ROOT/.run/bench-build.log" 2>&1; then
        tail -n 40 "$ROOT/.run/bench-build.log" >&2
        die "Bau fehlgeschlagen (.run/bench-build.log)"
    fi
    log "baue bench/limit"
    # shellcheck disable=SC2046
    g++ -std=c++20 -O2 -Wall -Wextra -o "$BUILD/limit" bench/limit.cpp \
        $(pkg-config --cflags --libs libmariadb) -pthread
}

# A port that no socket of this machine uses (listening, connected or
# closing), away from the ports that database servers take by default.
free_port() {
    local used p
    used=$(ss -Htan 2>/dev/null | awk '{ n = split($4, a, ":"); print a[n] }' | sort -u)
    for p in $(shuf -i 20000-32000 -n 200); do
        if ! grep -qx "$p" <<<"$used"; then
            echo "$p"
            return
        fi
    done
    die "kein freier Port gefunden"
}

sql() { mariadb --no-defaults --default-character-set=utf8mb4 -h127.0.0.1 -P"$DB_PORT" -uvelund -pvelund "$@"; }

start_database() {
    scripts/mariadb.sh stop "$DBDIR"   # a server left over from an aborted run
    for _ in 1 2 3; do
        DB_PORT=$(free_port)
        log "MariaDB auf Port $DB_PORT ($DBDIR)"
        if scripts/mariadb.sh start "$DBDIR" "$DB_PORT" 2>"$ROOT/.run/bench-db.err"; then
            DB_PID=$(<"$DBDIR/mariadbd.pid")
            sql -e "DROP DATABASE IF EXISTS bench; CREATE DATABASE bench"
            return
        fi
        # Another program may have taken the port in the meantime.
        tail -n 3 "$ROOT/.run/bench-db.err" >&2
    done
    die "MariaDB startet nicht (.run/bench-db.err)"
}

# The server runs in a folder of its own: its log must not mix with a
# developer's log/app.log, and it finds templates/ and static/ there.
start_server() {
    APP_PORT=$(free_port)
    local smtp_port
    smtp_port=$(free_port)   # nobody listens: no measured case sends mail
    rm -rf "$RUN"
    mkdir -p "$RUN/work/log"
    ln -s "$ROOT/templates" "$RUN/work/templates"
    ln -s "$ROOT/static" "$RUN/work/static"
    log "velund auf Port $APP_PORT"
    (
        cd "$RUN/work"
        exec env -u APP_URL -u APP_TESTCODE \
            APP_GRUPPENNAME="Lasttest" \
            SMTP_EMAIL="absender@mail.invalid" \
            SMTP_HOST=127.0.0.1 \
            SMTP_PASSWORD=unbenutzt \
            SMTP_PORT="$smtp_port" \
            APP_PORT="$APP_PORT" \
            MYADMIN_PORT=8081 \
            DB_MARIADB_HOST=127.0.0.1 \
            DB_MARIADB_DATABASE=bench \
            DB_MARIADB_USER=velund \
            DB_MARIADB_PASSWORD=velund \
            APP_DUMMYMAIL="$DUMMY_EMAIL" \
            APP_MARIADB_PORT="$DB_PORT" \
            APP_LOGIN_MAIL_GAP=0 APP_LOGIN_MAILS_PER_MEMBER_HOUR=0 \
            APP_NEW_MEMBERS_PER_ADDRESS_HOUR=0 APP_LOGIN_MAILS_PER_HOUR=0 \
            "$BUILD/velund"
    ) >"$RUN/velund.out" 2>&1 &
    VELUND_PID=$!
    local i
    for ((i = 0; i < 120; i++)); do
        kill -0 "$VELUND_PID" 2>/dev/null || { cat "$RUN/velund.out" >&2; die "velund hat sich beendet"; }
        if [[ $(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$APP_PORT/login") != 000 ]]; then
            return
        fi
        sleep 0.5
    done
    die "velund antwortet nicht"
}

seed() {
    log "lade Testdaten"
    sql bench <bench/seed.sql
    MEMBER_SESSION=$(sql -N bench -e "SELECT session_id FROM sessions WHERE user_id = $MEMBER_ID ORDER BY session_id LIMIT 1")
    ADMIN_SESSION=$(sql -N bench -e "SELECT session_id FROM sessions WHERE user_id = $ADMIN_ID ORDER BY session_id LIMIT 1")
    # The events the overview offers, so the load goes round the same ones
    # as the limit program.
    EVENTS=$(sql -N bench -e "SELECT GROUP_CONCAT(id ORDER BY termin DESC) FROM events WHERE termin > NOW() - INTERVAL 1 DAY")
    [[ -n "$MEMBER_SESSION" && -n "$ADMIN_SESSION" && -n "$EVENTS" ]] || die "Testdaten unvollständig"
}

# Gives the member without an address a fresh date code, valid for a day.
# The login case replaces code and expiry, so the verification case calls
# this before it starts.
reset_code() {
    CODE=$(sql -N bench -e "SELECT DATE_FORMAT(NOW(), '%Y%m%d')")
    sql bench -e "UPDATE users SET otp_code = '$CODE', otp_expiry = DATE_FORMAT(NOW() + INTERVAL 1 DAY, '%Y-%m-%d %H:%i') WHERE email = 'Default'"
}

# The session check accepts only the cookie name of the latest sign-in, and
# after a start there is none: one sign-in from "127.0.0.1" sets the name
# that the seeded sessions are then presented under.
sign_in() {
    reset_code
    local status
    status=$(curl -s -o /dev/null -w '%{http_code}' -H 'X-Forwarded-For: 127.0.0.1' \
        --data-urlencode "name=$DUMMY_NAME" --data-urlencode "email=$DUMMY_EMAIL" \
        --data-urlencode "code=$CODE" "http://127.0.0.1:$APP_PORT/verify")
    [[ $status == 303 ]] || die "Anmeldung über /verify: Status $status statt 303"
}

# The overview must really be the page of the signed-in member: a redirect
# to /login would count as a success for wrk.
check_page() {  # session, text the page must hold
    local out status
    out=$(curl -s -w '\n%{http_code}' -H 'X-Forwarded-For: 127.0.0.1' \
        -H "Cookie: session_token_127x0x0x1=$1" "http://127.0.0.1:$APP_PORT/?event_id=${EVENTS%%,*}")
    status=${out##*$'\n'}
    [[ $status == 200 ]] || die "Übersicht: Status $status statt 200"
    grep -qF "$2" <<<"$out" || die "Übersicht enthält nicht \"$2\""
}

# ---------------------------------------------------------------- measuring

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'; }
field() { sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p"; }  # value of key=value in one line

# Processor time of a process so far, in clock ticks, and ms per view.
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
per_view_ms() { awk -v t="$1" -v n="$2" -v hz="$CLK_TCK" 'BEGIN { printf "%.3f", n ? t * 1000 / hz / n : 0 }'; }

# limit THREADS MEMBER_ID [--admin]: the medians of RUNS runs, as
# "views_per_s mean_ms client_cpu_ms db_cpu_ms".
limit_runs() {
    local threads=$1
    shift
    local i out db rates=() means=() cpus=() dbs=()
    for ((i = 0; i < RUNS; i++)); do
        db=$(ticks "$DB_PID")
        out=$("$BUILD/limit" --port "$DB_PORT" --database bench --member-id "$@" \
            --threads "$threads" --seconds "$DURATION")
        rates+=("$(field views_per_s <<<"$out")")
        means+=("$(field mean_ms <<<"$out")")
        cpus+=("$(field cpu_ms <<<"$out")")
        dbs+=("$(per_view_ms $(($(ticks "$DB_PID") - db)) "$(field views <<<"$out")")")
    done
    echo "$(printf '%s\n' "${rates[@]}" | median) $(printf '%s\n' "${means[@]}" | median)" \
        "$(printf '%s\n' "${cpus[@]}" | median) $(printf '%s\n' "${dbs[@]}" | median)"
}

measure_limit() {
    local r
    # Other work on the machine takes cores from all three processes; the
    # load before the run tells the reader how far to trust the rates.
    LOAD_BEFORE=$(cut -d' ' -f1-3 /proc/loadavg)
    log "Limit: Mitglied, 2 Threads"
    r=$(limit_runs 2 "$MEMBER_ID")
    read -r LIMIT_MEMBER _ LIMIT_MEMBER_CPU LIMIT_MEMBER_DB <<<"$r"
    log "Limit: Administrator, 2 Threads"
    r=$(limit_runs 2 "$ADMIN_ID" --admin)
    read -r LIMIT_ADMIN _ LIMIT_ADMIN_CPU LIMIT_ADMIN_DB <<<"$r"
    log "Limit: Mitglied, 1 Thread"
    r=$(limit_runs 1 "$MEMBER_ID")
    read -r _ LIMIT_LATENCY _ _ <<<"$r"
    log "Limit: Mitglied $LIMIT_MEMBER/s, Administrator $LIMIT_ADMIN/s, $LIMIT_LATENCY ms je Ansicht"
}

# Lines written to the server's log since the last reset that show a request
# that did not get what it asked for, and the server's log is emptied: at the
# INFO level it grows by some hundred bytes per statement.
# The sign-in with the dummy address writes ERROR "generateOTP" by design.
log_problems() {
    local n
    n=$(grep -E 'Redirect /login|level=ERROR' "$RUN/work/log/app.log" | grep -vc 'generateOTP' || true)
    : >"$RUN/work/log/app.log"
    echo "$n"
}

wrk_run() {  # script, connections, seconds, session
    local threads=2
    (($2 < 2)) && threads=1
    BENCH_SESSION=$4 BENCH_EVENTS=$EVENTS BENCH_NAME=$DUMMY_NAME BENCH_EMAIL=$DUMMY_EMAIL \
        BENCH_CODE=${CODE:-} \
        wrk -t"$threads" -c"$2" -d"${3}s" --timeout 5s --latency -s "$WRK_DIR/$1.lua" \
        "http://127.0.0.1:$APP_PORT/" | grep '^RESULT'
}

# One line per case: name conns rps p50_ms p99_ms mean_ms non2xx socket log
# server_cpu_ms db_cpu_ms (processor time of velund and of MariaDB per
# request over the measured runs: unlike the rates, these hardly depend on
# what else the machine is doing).
ROWS=()
measure_case() {  # name, script, connections, session
    local name=$1 script=$2 conns=$3 session=$4
    log "$name, $conns Verbindungen"
    wrk_run "$script" "$conns" "$WARMUP" "$session" >/dev/null || die "wrk ohne Ergebnis"
    log_problems >/dev/null
    local i out rps=() p50=() p99=() mean=() non=0 sock=0 requests=0
    local server_ticks db_ticks
    server_ticks=$(ticks "$VELUND_PID")
    db_ticks=$(ticks "$DB_PID")
    for ((i = 0; i < RUNS; i++)); do
        out=$(wrk_run "$script" "$conns" "$DURATION" "$session") || die "wrk ohne Ergebnis"
        rps+=("$(field rps <<<"$out")")
        p50+=("$(field p50_us <<<"$out")")
        p99+=("$(field p99_us <<<"$out")")
        mean+=("$(field mean_us <<<"$out")")
        non=$((non + $(field non2xx3xx <<<"$out")))
        sock=$((sock + $(field socket_errors <<<"$out")))
        requests=$((requests + $(field requests <<<"$out")))
    done
    server_ticks=$(($(ticks "$VELUND_PID") - server_ticks))
    db_ticks=$(($(ticks "$DB_PID") - db_ticks))
    local problems
    problems=$(log_problems)
    ROWS+=("$(printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s' "$name" "$conns" \
        "$(printf '%s\n' "${rps[@]}" | median)" \
        "$(printf '%s\n' "${p50[@]}" | median | awk '{ printf "%.2f", $1 / 1000 }')" \
        "$(printf '%s\n' "${p99[@]}" | median | awk '{ printf "%.2f", $1 / 1000 }')" \
        "$(printf '%s\n' "${mean[@]}" | median | awk '{ printf "%.3f", $1 / 1000 }')" \
        "$non" "$sock" "$problems" \
        "$(per_view_ms "$server_ticks" "$requests")" "$(per_view_ms "$db_ticks" "$requests")")")
}

memory_kb() {  # VmHWM or VmRSS of the server, in kB
    awk -v k="$1:" '$1 == k { print $2 }' "/proc/$VELUND_PID/status"
}

measure_http() {
    measure_case "Übersicht Mitglied" overview 1 "$MEMBER_SESSION"
    measure_case "Übersicht Mitglied" overview 8 "$MEMBER_SESSION"
    measure_case "Übersicht Mitglied" overview 64 "$MEMBER_SESSION"
    measure_case "Übersicht Mitglied" overview 256 "$MEMBER_SESSION"
    PEAK_KB=$(memory_kb VmHWM)
    measure_case "Übersicht Administrator" overview 1 "$ADMIN_SESSION"
    measure_case "Übersicht Administrator" overview 64 "$ADMIN_SESSION"
    measure_case "Teilnahme ändern" update 1 "$MEMBER_SESSION"
    measure_case "Teilnahme ändern" update 64 "$MEMBER_SESSION"
    reset_code
    measure_case "Code prüfen" verify 1 ""
    measure_case "Code prüfen" verify 64 ""
    measure_case "Anmeldung (Dummy-Adresse)" login 1 ""
    measure_case "Anmeldung (Dummy-Adresse)" login 64 ""
}

soak() {
    log "Dauerlauf: $SOAK_SECONDS s mit 64 Verbindungen"
    SOAK_START_KB=$(memory_kb VmRSS)
    SOAK_SAMPLES=()
    BENCH_SESSION=$MEMBER_SESSION BENCH_EVENTS=$EVENTS \
        wrk -t2 -c64 -d"${SOAK_SECONDS}s" --timeout 5s -s "$WRK_DIR/overview.lua" \
        "http://127.0.0.1:$APP_PORT/" >"$RUN/soak.out" &
    SOAK_WRK_PID=$!
    local t
    SOAK_PROBLEMS=0
    for ((t = 30; t <= SOAK_SECONDS; t += 30)); do
        sleep 30
        SOAK_SAMPLES+=("$(($(memory_kb VmRSS) / 1024))")
        SOAK_PROBLEMS=$((SOAK_PROBLEMS + $(log_problems)))
    done
    wait "$SOAK_WRK_PID"
    SOAK_WRK_PID=
    SOAK_END_KB=$(memory_kb VmRSS)
    SOAK_PROBLEMS=$((SOAK_PROBLEMS + $(log_problems)))
    SOAK_RESULT=$(grep '^RESULT' "$RUN/soak.out") || die "wrk ohne Ergebnis im Dauerlauf"
    SOAK_ERRORS=$(($(field non2xx3xx <<<"$SOAK_RESULT") + $(field socket_errors <<<"$SOAK_RESULT") + SOAK_PROBLEMS))
}

# ---------------------------------------------------------------- report

report() {
    local lim_m=$LIMIT_MEMBER lim_a=$LIMIT_ADMIN
    {
        echo "velund Lasttest, $(date '+%Y-%m-%d %H:%M'), $(nproc) Kerne ($(uname -m)), Commit $(git rev-parse --short HEAD 2>/dev/null || echo '?')"
        echo "wrk: ${DURATION} s je Lauf nach ${WARMUP} s Aufwärmen, Median aus ${RUNS} Läufen, Keep-Alive"
        echo "Systemlast (loadavg 1/5/15 min) vor dem Messen: $LOAD_BEFORE; danach: $(cut -d' ' -f1-3 /proc/loadavg)"
        echo
        printf '%-27s %6s %9s %8s %8s %9s %8s %7s %4s %8s %8s %7s\n' \
            Fall Verb. Ansicht/s "p50 ms" "p99 ms" "Mittel ms" "non-2xx" Socket Log "zu Limit" \
            "CPU Srv" "CPU DB"
        local row name conns rps p50 p99 mean non sock probs ratio cpu_srv cpu_db
        for row in "${ROWS[@]}"; do
            IFS=$'\t' read -r name conns rps p50 p99 mean non sock probs cpu_srv cpu_db <<<"$row"
            ratio=""
            case "$name" in
                *Mitglied) ratio=$(awk -v a="$rps" -v b="$lim_m" 'BEGIN { printf "%.2f", a / b }') ;;
                *Administrator) ratio=$(awk -v a="$rps" -v b="$lim_a" 'BEGIN { printf "%.2f", a / b }') ;;
            esac
            # printf pads bytes, not characters: pad the name by hand.
            printf '%s%*s %6s %9.0f %8s %8s %9s %8s %7s %4s %8s %8s %7s\n' "$name" \
                $((27 - $(wc -m <<<"$name") + 1)) "" "$conns" "$rps" "$p50" "$p99" "$mean" \
                "$non" "$sock" "$probs" "$ratio" "$cpu_srv" "$cpu_db"
        done
        echo
        printf 'Limit (nur Datenbank, 2 Threads): Mitglied %.0f Ansichten/s, Administrator %.0f Ansichten/s\n' "$lim_m" "$lim_a"
        printf 'Limit, CPU je Ansicht (ms): Mitglied Client %s, DB %s; Administrator Client %s, DB %s\n' \
            "$LIMIT_MEMBER_CPU" "$LIMIT_MEMBER_DB" "$LIMIT_ADMIN_CPU" "$LIMIT_ADMIN_DB"
        printf 'Limit (1 Thread): %.3f ms je Mitglieder-Ansicht\n' "$LIMIT_LATENCY"
        printf 'Spitzenspeicher velund (VmHWM) nach 256 Verbindungen: %.1f MB\n' "$(awk -v k="$PEAK_KB" 'BEGIN { print k / 1024 }')"
        if ((SOAK)); then
            printf 'Dauerlauf %d s, 64 Verbindungen: RSS Anfang %.1f MB, Ende %.1f MB; alle 30 s (MB): %s\n' \
                "$SOAK_SECONDS" "$(awk -v k="$SOAK_START_KB" 'BEGIN { print k / 1024 }')" \
                "$(awk -v k="$SOAK_END_KB" 'BEGIN { print k / 1024 }')" "${SOAK_SAMPLES[*]}"
            echo "Dauerlauf wrk: ${SOAK_RESULT#RESULT }; Log: $SOAK_PROBLEMS"
        fi
        echo
        targets
    } | tee "$RESULTS"
    log "Tabelle: $RESULTS"
}

row_value() {  # name, connections, column (3 = views/s ... 9 = log problems)
    local row
    for row in "${ROWS[@]}"; do
        IFS=$'\t' read -r -a f <<<"$row"
        if [[ ${f[0]} == "$1" && ${f[1]} == "$2" ]]; then
            echo "${f[$(($3 - 1))]}"
            return
        fi
    done
}

targets() {
    check() {  # description, awk condition
        if awk "BEGIN { exit !($2) }"; then echo "erfüllt:     $1"; else echo "VERFEHLT:    $1"; fi
    }
    local m64 a64 m1 p99max errors
    m64=$(row_value "Übersicht Mitglied" 64 3)
    a64=$(row_value "Übersicht Administrator" 64 3)
    m1=$(row_value "Übersicht Mitglied" 1 6)
    p99max=$(for row in "${ROWS[@]}"; do IFS=$'\t' read -r -a f <<<"$row"; [[ ${f[1]} == 64 ]] && echo "${f[4]}"; done | sort -g | tail -1)
    errors=$(for row in "${ROWS[@]}"; do IFS=$'\t' read -r -a f <<<"$row"; echo $((f[6] + f[7] + f[8])); done | awk '{ s += $1 } END { print s }')
    if ((SOAK)); then errors=$((errors + SOAK_ERRORS)); fi
    echo "Ziele:"
    check "Mitglied, 64 Verbindungen: $m64/s >= 0,75 x Limit $LIMIT_MEMBER/s" "$m64 >= 0.75 * $LIMIT_MEMBER"
    check "Administrator, 64 Verbindungen: $a64/s >= 0,75 x Limit $LIMIT_ADMIN/s" "$a64 >= 0.75 * $LIMIT_ADMIN"
    check "Mitglied, 1 Verbindung: $m1 ms <= 1,3 x Limit $LIMIT_LATENCY ms" "$m1 <= 1.3 * $LIMIT_LATENCY"
    check "p99 bei 64 Verbindungen höchstens $p99max ms < 40 ms" "$p99max < 40"
    check "Fehler (non-2xx/3xx, Socket, Log): $errors = 0" "$errors == 0"
    check "Spitzenspeicher $((PEAK_KB / 1024)) MB < 64 MB" "$PEAK_KB < 65536"
    if ((SOAK)); then
        check "Dauerlauf: RSS am Ende $((SOAK_END_KB / 1024)) MB <= Anfang $((SOAK_START_KB / 1024)) MB + 2 MB" \
            "$SOAK_END_KB <= $SOAK_START_KB + 2048"
    fi
}

chart() {
    local data=$RUN/chart.dat row
    : >"$data"
    for row in "${ROWS[@]}"; do
        IFS=$'\t' read -r -a f <<<"$row"
        case "${f[0]}" in
            *Mitglied) echo "${f[1]} ${f[2]} m" >>"$data" ;;
            *Administrator) echo "${f[1]} ${f[2]} a" >>"$data" ;;
        esac
    done
    local term=pngcairo
    gnuplot -e 'set terminal pngcairo' 2>/dev/null || term=png
    gnuplot <<EOF
set terminal $term size 900,560
set output "$CHART"
set title "velund: Übersicht, Ansichten je Sekunde (Limit: nur Datenbank, 2 Threads)"
set xlabel "gleichzeitige Verbindungen (wrk)"
set ylabel "Ansichten/s"
set logscale x 2
set xrange [0.7:362]
set yrange [0:*]
set key bottom right
set grid
plot "$data" using 1:(stringcolumn(3) eq "m" ? \$2 : 1/0) with linespoints lw 2 pt 7 lc rgb "#1f77b4" title "Server: Mitglied", \
     "$data" using 1:(stringcolumn(3) eq "a" ? \$2 : 1/0) with linespoints lw 2 pt 5 lc rgb "#d62728" title "Server: Administrator", \
     $LIMIT_MEMBER with lines dt 2 lw 2 lc rgb "#1f77b4" title "Limit: Mitglied", \
     $LIMIT_ADMIN with lines dt 2 lw 2 lc rgb "#d62728" title "Limit: Administrator"
EOF
    log "Diagramm: $CHART"
}

# ---------------------------------------------------------------- main

mkdir -p "$ROOT/.run"
install_tools
if ((BUILD_FIRST)); then build; fi
start_database
start_server
seed
sign_in
check_page "$MEMBER_SESSION" "Dieter Becker"
check_page "$ADMIN_SESSION" "Lothar Hoffmann"
if ((SERVE_ONLY)); then
    printf '%s\n' "VELUND_PID=$VELUND_PID" "APP_PORT=$APP_PORT" "DB_PORT=$DB_PORT" \
        "MEMBER_SESSION=$MEMBER_SESSION" "ADMIN_SESSION=$ADMIN_SESSION" "EVENTS=$EVENTS" \
        "CODE=$CODE" >"$RUN/serve.env"
    log "bereit: $RUN/serve.env; Ende mit Strg-C"
    wait "$VELUND_PID"
    exit
fi
measure_limit
measure_http
if ((SOAK)); then soak; fi
report
chart
