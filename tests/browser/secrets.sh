#!/usr/bin/env bash
# Secrets must never reach a log or a console. tests/browser/run.sh calls
#
#   secrets.sh prepare DATABASE          before the browser tests
#   secrets.sh scan DATABASE FILE...     after them
#
# "prepare" has the database note every one-time code, session id and
# calendar feed secret that the server stores during the run (triggers write
# them to the database DATABASE_geheim); "scan" looks for them and for the passwords of the run
# (SECRET_PASSWORDS, one per line) in the given files, prints the figure and
# fails on any hit. "drop DATABASE" removes the notes.
set -euo pipefail

sql() {
    mariadb --no-defaults -N -B -h "$TEST_DB_HOST" -P "$TEST_DB_PORT" -u "$TEST_DB_USER" -p"$TEST_DB_PASSWORD" "$@"
}

[[ $# -ge 2 ]] || { echo "usage: $0 prepare|scan|drop DATABASE [FILE...]" >&2; exit 2; }
action=$1
db=$2
notes=${db}_geheim
shift 2

case "$action" in
    prepare)
        # The codes of members without an address are today's date by design
        # and no secret; every other code and every session id is.
        sql -e "CREATE DATABASE \`$notes\`;
            CREATE TABLE \`$notes\`.seen (kind VARCHAR(10), value VARCHAR(64));
            CREATE TRIGGER \`$db\`.note_code_insert AFTER INSERT ON \`$db\`.users FOR EACH ROW
                INSERT INTO \`$notes\`.seen SELECT 'code', NEW.otp_code FROM DUAL
                WHERE NEW.otp_code IS NOT NULL AND NEW.email <> 'Default';
            CREATE TRIGGER \`$db\`.note_code_update AFTER UPDATE ON \`$db\`.users FOR EACH ROW
                INSERT INTO \`$notes\`.seen SELECT 'code', NEW.otp_code FROM DUAL
                WHERE NEW.otp_code IS NOT NULL AND NEW.email <> 'Default';
            CREATE TRIGGER \`$db\`.note_session AFTER INSERT ON \`$db\`.sessions FOR EACH ROW
                INSERT INTO \`$notes\`.seen VALUES ('session', NEW.session_id);
            CREATE TRIGGER \`$db\`.note_feed_insert AFTER INSERT ON \`$db\`.calendar_feeds FOR EACH ROW
                INSERT INTO \`$notes\`.seen VALUES ('feed', NEW.feed_secret);
            CREATE TRIGGER \`$db\`.note_feed_update AFTER UPDATE ON \`$db\`.calendar_feeds FOR EACH ROW
                INSERT INTO \`$notes\`.seen VALUES ('feed', NEW.feed_secret);"
        ;;
    scan)
        list=$(mktemp)
        trap 'rm -f "$list"' EXIT
        sql -e "SELECT DISTINCT value FROM \`$notes\`.seen WHERE value <> ''" >"$list"
        codes=$(sql -e "SELECT COUNT(DISTINCT value) FROM \`$notes\`.seen WHERE kind = 'code'")
        sessions=$(sql -e "SELECT COUNT(DISTINCT value) FROM \`$notes\`.seen WHERE kind = 'session'")
        feeds=$(sql -e "SELECT COUNT(DISTINCT value) FROM \`$notes\`.seen WHERE kind = 'feed'")
        passwords=0
        while IFS= read -r pw; do
            [[ -n "$pw" ]] || continue
            printf '%s\n' "$pw" >>"$list"
            passwords=$((passwords + 1))
        done <<<"${SECRET_PASSWORDS:-}"
        hits=0
        for f in "$@"; do
            [[ -f "$f" ]] || continue
            n=$(grep -a -o -w -F -f "$list" "$f" | wc -l || true)
            if ((n > 0)); then
                # Line numbers only: the lines would show the secrets again.
                echo "secrets.sh: $n secret(s) in $f, lines $(grep -a -n -w -F -f "$list" "$f" | cut -d: -f1 | tr '\n' ' ')" >&2
            fi
            hits=$((hits + n))
        done
        echo "secrets: $codes codes, $sessions session ids, $feeds calendar feed secrets and $passwords passwords of this run sought in $# files: $hits hits"
        ((hits == 0))
        ;;
    drop)
        sql -e "DROP DATABASE IF EXISTS \`$notes\`"
        ;;
    *)
        echo "usage: $0 prepare|scan|drop DATABASE [FILE...]" >&2
        exit 2
        ;;
esac
