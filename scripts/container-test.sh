#!/usr/bin/env bash
# The container deployment, tested for real with Podman and podman-compose:
# builds the image from Containerfile, starts compose.yaml with the database
# and the SMTP test server on this machine, signs in through the container
# with the mailed code, creates an event for a group, stops the stack (every
# queued mail must still go out), starts it again (the data must still be
# there), backs up, restores into a fresh database and compares.
#
#   scripts/container-test.sh
#   VELUND_TEST_IMAGE=NAME scripts/container-test.sh   (test that image, no build)
#
# Works without any container registry: the base image is Debian 12 made
# locally with mmdebstrap (kept as localhost/debian-local:bookworm), the
# database is Debian's MariaDB in an image made the same way. Images are
# kept between runs; the build reuses their layers. Everything else (the
# stack, its volumes, the mail servers) is removed on every way out.
# Prints one "ok"/"FAIL" line per step, the image size and the duration, and
# ends with "N passed, N failed"; the exit status is non-zero on a failure.
# The steps are functions called through step and must.
# shellcheck disable=SC2317
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# shellcheck source=scripts/services.sh
source scripts/services.sh

export CONTAINERS_CONF=$root/tests/container/containers.conf
base_image=localhost/debian-local:bookworm
server_image=${VELUND_TEST_IMAGE:-localhost/velund:test}
db_image=localhost/velund-test-mariadb:10.11
work=$root/.run/container-test
# podman-compose names the project after this folder.
stack=$work/velundtest
log=$work/log
members=24
# Each mail waits this long at the relay: 24 mails on the server's 8 mail
# workers take some 6 s, so most are still queued when the stop comes.
mail_delay=2
started=$SECONDS

passed=0
failed=0
# step NAME COMMAND...: runs one step in a subshell that stops at its first
# failing command, and reports it. What later steps need is kept in files.
step() {
    local name=$1 t0=$SECONDS status=0
    shift
    echo "=== $name" >>"$log/steps.out"
    # Not part of a list: there bash would ignore set -e in the subshell.
    set +e
    (set -e; "$@") >>"$log/steps.out" 2>&1
    status=$?
    set -e
    if ((status == 0)); then
        passed=$((passed + 1))
        echo "ok   $name ($((SECONDS - t0)) s)"
    else
        failed=$((failed + 1))
        echo "FAIL $name ($((SECONDS - t0)) s); see $log/steps.out"
        tail -n 15 "$log/steps.out" | sed 's/^/     | /'
    fi
}
must() {  # must NAME COMMAND...: a step the later steps cannot do without
    local before=$failed
    step "$@"
    if ((failed > before)); then finish; fi
}
finish() {
    echo "container test took $((SECONDS - started)) s"
    echo "$passed passed, $failed failed"
    exit $((failed > 0))
}

bash scripts/install-deps.sh podman podman-compose runc mmdebstrap mariadb-client python3-aiosmtpd openssl curl gzip

compose() { (cd "$stack" && podman-compose -f compose.yaml -f compose.test.yaml "$@"); }

# Removes the stack with its volumes (podman-compose 1.0 leaves them).
remove_stack() {
    compose down -v -t 5 || true
    podman volume rm -f velundtest_velund-db velundtest_velund-log || true
    podman network rm -f velundtest_default || true
}
# The mail servers started by the steps, one pid a line.
pid_file=$work/pids
# shellcheck disable=SC2317  # called by the trap
cleanup() {
    local status=$? pid
    if [[ -f $stack/compose.yaml ]]; then remove_stack >>"$work/teardown.out" 2>&1; fi
    if [[ -f $pid_file ]]; then
        while read -r pid; do kill "$pid" 2>/dev/null || true; done <"$pid_file"
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A stack left over from an interrupted run holds the names and volumes.
if [[ -f $stack/compose.yaml ]]; then remove_stack >/dev/null 2>&1; fi
if [[ -f $pid_file ]]; then
    while read -r pid; do kill "$pid" 2>/dev/null || true; done <"$pid_file"
fi
rm -rf "$work"
mkdir -p "$stack" "$log" "$work/mail" "$work/certs" "$work/backups"

# --- images -----------------------------------------------------------------

make_base() {
    podman image exists "$base_image" && return 0
    mmdebstrap --variant=minbase --quiet bookworm - | podman import - "$base_image"
}
build_server() {
    podman build --network host --format docker \
        --build-arg BUILD_IMAGE="$base_image" --build-arg BASE_IMAGE="$base_image" \
        -t "$server_image" -f Containerfile .
}
build_db() {
    podman build --network host --format docker --build-arg BASE_IMAGE="$base_image" \
        -t "$db_image" -f tests/container/mariadb.Containerfile tests/container
}
must "local Debian 12 base image" make_base
if [[ -z ${VELUND_TEST_IMAGE:-} ]]; then
    must "server image built from Containerfile" build_server
fi
must "database image built" build_db
image_bytes=$(podman image inspect --format '{{.Size}}' "$server_image")
base_bytes=$(podman image inspect --format '{{.Size}}' "$base_image")
echo "     server image: $((image_bytes / 1000000)) MB (its base: $((base_bytes / 1000000)) MB)"

image_config() {  # what the run stage promises
    local user signal health
    user=$(podman image inspect --format '{{.Config.User}}' "$server_image")
    signal=$(podman image inspect --format '{{.Config.StopSignal}}' "$server_image")
    health=$(podman image inspect --format '{{json .Config.Healthcheck}}' "$server_image")
    echo "user=$user stopsignal=$signal healthcheck=$health"
    [[ $user == velund && $signal == SIGTERM && $health == *healthcheck.sh* ]] || return 1
    podman run --rm --entrypoint /bin/sh "$server_image" -c \
        'test -f /.dockerenv && test -f templates/index.html && test -f static/style.css && test -w log && test "$(id -u)" != 0'
}
step "image: non-root, /.dockerenv, files, HEALTHCHECK, STOPSIGNAL" image_config

# --- the stack --------------------------------------------------------------

app_port=$(free_port 38080)
smtp_port=$(free_port 38025)
relay_port=$(free_port $((smtp_port + 1)))
smtp_password=$(od -An -N9 -tx1 /dev/urandom | tr -d ' \n')
sender=treffen@velund.test
cp compose.yaml tests/container/compose.test.yaml "$stack/"
cat >"$stack/.env" <<EOF
APP_GRUPPENNAME=Klasse 10b
APP_URL=http://127.0.0.1:$app_port/login
TZ=Europe/Berlin
APP_PORT=$app_port
APP_BIND=127.0.0.1
LOGLEVEL=info
VELUND_IMAGE=$server_image
SMTP_EMAIL=$sender
SMTP_HOST=host.containers.internal
SMTP_PORT=$relay_port
SMTP_PASSWORD=$smtp_password
APP_DUMMYMAIL=
APP_LOGIN_MAIL_GAP=
APP_LOGIN_MAILS_PER_MEMBER_HOUR=
APP_NEW_MEMBERS_PER_ADDRESS_HOUR=
APP_LOGIN_MAILS_PER_HOUR=
DB_MARIADB_HOST=db
APP_MARIADB_PORT=3306
DB_MARIADB_DATABASE=velund
DB_MARIADB_USER=velund
DB_MARIADB_PASSWORD=$(od -An -N9 -tx1 /dev/urandom | tr -d ' \n')
MARIADB_ROOT_PASSWORD=$(od -An -N9 -tx1 /dev/urandom | tr -d ' \n')
MARIADB_IMAGE=$db_image
MYADMIN_PORT=$(free_port 38081)
MYADMIN_IMAGE=localhost/none
APP_TESTCODE=
EOF

# The SMTP test server's certificate must name the host as the server in the
# container sees it.
make_certificates() {
    local c=$work/certs
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -keyout "$c/ca.key" -out "$c/ca.pem" \
        -subj "/CN=velund container test CA" \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
    openssl req -newkey rsa:2048 -nodes -keyout "$c/server.key" -out "$c/server.csr" \
        -subj /CN=host.containers.internal
    printf '%s\n' "subjectAltName=DNS:host.containers.internal,DNS:localhost,IP:127.0.0.1" \
        "extendedKeyUsage=serverAuth" >"$c/ext.cnf"
    openssl x509 -req -in "$c/server.csr" -days 2 -CA "$c/ca.pem" -CAkey "$c/ca.key" \
        -CAcreateserial -extfile "$c/ext.cnf" -out "$c/server.pem"
    cp "$c/ca.pem" "$stack/ca.pem"
}
must "test certificates" make_certificates

db_container=velundtest_db_1
app_container=velundtest_velund_1
healthy() {  # healthy CONTAINER [TRIES]: runs its health check until it passes
    local i
    for ((i = 0; i < ${2:-60}; i++)); do
        podman healthcheck run "$1" >/dev/null 2>&1 && return 0
        sleep 1
    done
    return 1
}
start_db() {
    compose up -d db
    healthy "$db_container"
}
must "database container healthy" start_db

# The compose network exists now; the mails leave it through its gateway.
start_mail() {
    local gateway
    gateway=$(podman network inspect velundtest_default --format '{{range .Subnets}}{{.Gateway}}{{end}}')
    echo "gateway $gateway"
    [[ -n $gateway ]] || return 1
    start_smtp_server "$log/smtp.out" --port "$smtp_port" --password "$smtp_password" \
        --maildir "$work/mail" --certdir "$work/certs"
    echo "$SMTP_SERVER_PID" >>"$pid_file"
    python3 tests/container/smtp_relay.py --listen "$gateway" --port "$relay_port" \
        --target "$smtp_port" --delay "$mail_delay" >"$log/relay.out" 2>&1 &
    echo $! >>"$pid_file"
    local i
    for ((i = 0; i < 50; i++)); do
        grep -q '^ready' "$log/relay.out" && return 0
        sleep 0.2
    done
    return 1
}
must "SMTP test server reachable from the network" start_mail

base=http://127.0.0.1:$app_port
start_app() {
    compose up -d velund
    healthy "$app_container" 90
    curl -fsS -o /dev/null "$base/login"
}
must "server container healthy, published port answers" start_app

# --- sign in, members, an event ----------------------------------------------

# The session cookie is marked Secure, which curl keeps off plain HTTP; the
# test takes it from the reply and passes it on by hand.
cookie_file=$work/cookie
get() { curl -fsS -H "Cookie: $(cat "$cookie_file")" -o "$work/page.html" "$base$1"; }
post() {  # post PATH FIELD=VALUE...: prints the status
    local path=$1 field args=()
    shift
    for field in "$@"; do args+=(--data-urlencode "$field"); done
    curl -sS -o /dev/null -w '%{http_code}' -H "Cookie: $(cat "$cookie_file" 2>/dev/null)" "${args[@]}" "$base$path"
}
mails() { python3 tests/container/mails.py "$work/mail" "$@"; }

sign_in() {
    local code
    [[ $(post /login "name=Anna Berg" "email=anna@velund.test") == 200 ]]
    code=$(mails code anna@velund.test)
    curl -sS -o /dev/null -D "$work/verify.head" --data-urlencode "name=Anna Berg" \
        --data-urlencode "email=anna@velund.test" --data-urlencode "code=$code" "$base/verify"
    grep -i '^set-cookie: session_token_' "$work/verify.head" | sed 's/^[^:]*: *//; s/;.*//' | tr -d '\r' >"$cookie_file"
    [[ -s $cookie_file ]]
    # The first member to sign in administers the group.
    get /
    grep -q 'create-event' "$work/page.html"
}
must "sign in with the mailed code (first member is administrator)" sign_in

add_members() {
    local i
    for ((i = 1; i < members; i++)); do
        [[ $(post /admin/add-user "name=Mitglied $i" "email=mitglied$i@velund.test") == 303 ]]
    done
    # The welcome mails of the new members go out before the event.
    local deadline=$((SECONDS + 120))
    while ((SECONDS < deadline)); do
        [[ $(mails count "Neuanlage eines Datensatzes") == $((members - 1)) ]] && return 0
        sleep 0.5
    done
    return 1
}
must "$((members - 1)) members added" add_members

title="Jahrestreffen $RANDOM"
create_event_and_stop() {
    [[ $(post /admin/create-event "title=$title" "termin=2027-06-05T18:30") == 303 ]]
    # At once: with each mail slowed down, most of them are still queued.
    # The server first (podman-compose 1.0 stops in the file's order).
    local before
    before=$(find "$work/mail" -name '*.eml' | wc -l)
    echo $((before - members)) >"$work/event-mails-before-stop"
    compose stop -t 90 velund
    compose stop -t 30 db
}
step "event created, stack stopped at once" create_event_and_stop

orderly_stop() {
    local code sent
    code=$(podman inspect --format '{{.State.ExitCode}}' "$app_container")
    sent=$(mails count "Neue Veranstaltung: $title")
    echo "exit status $code, event mails $sent of $members, $(cat "$work/event-mails-before-stop") of them before the stop"
    # The server says in its log that it stopped on the signal.
    grep -q 'Server wird beendet' "$(podman volume inspect --format '{{.Mountpoint}}' velundtest_velund-log)/app.log"
    [[ $code == 0 && $sent == "$members" ]]
}
step "orderly stop: exit status 0, all $members event mails delivered" orderly_stop
tail -n 1 "$log/steps.out" | sed 's/^/     /'

restart() {
    compose start db velund
    healthy "$db_container"
    healthy "$app_container" 90
    get /
    grep -q "$title" "$work/page.html"
}
must "stack started again, event and session still there" restart

# --- backup and restore -------------------------------------------------------

backup() {
    local file
    file=$(bash scripts/backup.sh --compose --dir "$stack" --out "$work/backups")
    echo "$file" >"$work/backup-file"
    [[ $file == "$work/backups/velund-velund-"*.sql.gz ]]
    gzip -dc "$file" >"$work/backup.sql"
    grep -q "$title" "$work/backup.sql"
}
must "backup written" backup

# The dumps of the two databases must agree but for the comment lines,
# which name the database and the time.
restore_and_compare() {
    local again
    bash scripts/restore.sh --compose --dir "$stack" --database velund_restored "$(cat "$work/backup-file")"
    again=$(bash scripts/backup.sh --compose --dir "$stack" --out "$work/backups" --database velund_restored)
    gzip -dc "$again" | grep -v '^--' >"$work/restored.sql"
    grep -v '^--' "$work/backup.sql" | diff - "$work/restored.sql"
}
step "restored into a fresh database, same content" restore_and_compare

refuse_live() {  # the server's own database is not replaced without --yes
    ! bash scripts/restore.sh --compose --dir "$stack" "$(cat "$work/backup-file")"
}
step "restore into the live database needs --yes" refuse_live

log_volume() {  # the server's log lives in its volume, not in the image
    podman exec "$app_container" grep -q 'Datenbank erfolgreich verbunden' log/app.log
}
step "log in the log volume" log_volume

finish
