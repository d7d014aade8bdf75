#!/usr/bin/env bash
# scripts/backup.sh and scripts/restore.sh against the test MariaDB (the
# local way; the compose way is part of scripts/container-test.sh): a dump is
# complete and private, restores into a fresh database with the same content,
# never replaces the server's database without --yes, and a failed dump leaves
# no file.
set -euo pipefail
cd "$(dirname "$0")/../.."
for v in TEST_DB_HOST TEST_DB_PORT TEST_DB_USER TEST_DB_PASSWORD; do
    [[ -n "${!v:-}" ]] || { echo "backup_restore_test: $v is not set" >&2; exit 1; }
done

db=velund_backup_$$
drill=velund_drill_$$
work=$(mktemp -d)
sql() { mariadb --no-defaults -h "$TEST_DB_HOST" -P "$TEST_DB_PORT" -u "$TEST_DB_USER" -p"$TEST_DB_PASSWORD" "$@"; }
cleanup() {
    sql -e "DROP DATABASE IF EXISTS $db; DROP DATABASE IF EXISTS $drill" || true
    rm -rf "$work"
}
trap cleanup EXIT

# The settings come from an env file as an operator writes it.
printf '%s\n' "APP_GRUPPENNAME=Klasse 10b" "APP_MARIADB_PORT=$TEST_DB_PORT" "DB_MARIADB_USER=$TEST_DB_USER" \
    "DB_MARIADB_PASSWORD=$TEST_DB_PASSWORD" "DB_MARIADB_DATABASE=$db" >"$work/env"
tools=(--env "$work/env")

sql -e "CREATE DATABASE $db CHARACTER SET utf8mb4"
sql "$db" <<'SQL'
CREATE TABLE users (id INT PRIMARY KEY AUTO_INCREMENT, name VARCHAR(100), email VARCHAR(100), photo BLOB);
CREATE TABLE events (id INT PRIMARY KEY AUTO_INCREMENT, termin DATETIME, title VARCHAR(100));
CREATE TABLE empty_one (id INT);
INSERT INTO users (name, email, photo) VALUES ('Jürgen Weiß', 'j@example.org', x'00ff0a0d27'),
    ('O''Brien; DROP', NULL, NULL), ('✓ \\ "quoted"', '', NULL);
INSERT INTO events (termin, title) VALUES ('2027-06-05 18:30:00', 'Jahrestreffen'), ('2027-12-01 19:00:00', 'Glühwein');
SQL

passed=0
failed=0
check() {  # check NAME COMMAND...
    if "$@"; then passed=$((passed + 1)); echo "ok   $1"; else failed=$((failed + 1)); echo "FAIL $1"; fi
}

file=$(bash scripts/backup.sh "${tools[@]}" --out "$work/backups")
dated() { [[ $file =~ /velund-$db-[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{6}\.sql\.gz$ ]]; }
check dated
private() { [[ $(stat -c %a "$file") == 600 && $(stat -c %a "$work/backups") == 700 ]]; }
check private
complete() { gzip -dc "$file" | tail -n 1 | grep -q '^-- Dump completed'; }
check complete

refused() { ! bash scripts/restore.sh "${tools[@]}" "$file" 2>/dev/null; }
check refused

content() {  # the rows of a database, in a fixed order
    local t
    for t in empty_one events users; do
        echo "== $t"
        sql -N -B -e "SELECT * FROM \`$1\`.\`$t\` ORDER BY 1"
    done
}
sql -e "UPDATE $db.users SET name = 'changed'"
drill_same() {
    bash scripts/restore.sh "${tools[@]}" --database "$drill" "$file" >"$work/drill.out" &&
        grep -q 'users: 3 rows' "$work/drill.out" &&
        [[ $(content "$drill") != "$(content "$db")" ]]  # the live data was left alone
}
check drill_same
restored() {  # --yes brings the live database back to the dump
    bash scripts/restore.sh "${tools[@]}" --yes "$file" >/dev/null &&
        [[ $(content "$db") == "$(content "$drill")" ]] &&
        sql -N -B -e "SELECT HEX(photo) FROM $db.users WHERE id = 1" | grep -qx 00FF0A0D27
}
check restored

no_partial() {
    ! DB_MARIADB_DATABASE=velund_missing_$$ bash scripts/backup.sh "${tools[@]}" --out "$work/failed" 2>/dev/null &&
        [[ -z $(ls -A "$work/failed") ]]
}
check no_partial

echo "$passed passed, $failed failed"
((failed == 0))
