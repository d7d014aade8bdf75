#!/usr/bin/env bash
# Writes a consistent dump of the server's database (one transaction, so the
# server may keep running) into a dated, compressed file and prints its path.
#
#   scripts/backup.sh [--compose] [--dir DIR] [--env FILE] [--out FOLDER] [--database NAME]
#
# --compose: dump through the database container of the compose stack in DIR
# (default: this checkout); otherwise with this machine's mariadb-dump from
# 127.0.0.1 (settings as the server's: environment or --env FILE).
# --out: where the file goes (default DIR/backups), named
# velund-<database>-<YYYY-MM-DD_HHMMSS>.sql.gz. --database: another database
# than the server's (for the restore drill). A failed dump leaves no file.
set -euo pipefail
# shellcheck source=scripts/db-tools.sh
source "$(dirname "$0")/db-tools.sh"

out=
database=
while (($# > 0)); do
    if db_option "$@"; then shift "$db_shift"; continue; fi
    case $1 in
        --out) out=${2:?--out needs a folder}; shift 2 ;;
        --database) database=${2:?--database needs a name}; shift 2 ;;
        -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "backup.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done

db_setup
own=$(db_database)
database=${database:-$own}
[[ -n $database ]] || db_fail "no database name"
# In the compose stack the server's database user sees only its own
# database; another one (a restore drill) is read as the root user.
as=user
if [[ $database != "$own" && $db_mode == compose ]]; then as=root; fi
out=${out:-$db_dir/backups}
mkdir -p "$out"
chmod 700 "$out"
file=$out/velund-$database-$(date +%Y-%m-%d_%H%M%S).sql.gz
partial=$(mktemp "$out/.partial.XXXXXX")
trap 'rm -f "$partial" "${db_password_file:-}"' EXIT

# No tablespaces: they need the PROCESS right and the schema has none of its
# own. The dump names no database, so it can be restored under any name.
db_run "$as" mariadb-dump --single-transaction --no-tablespaces --hex-blob \
    --default-character-set=utf8mb4 "$database" | gzip -c >"$partial"

# mariadb-dump writes its last line only when it went through.
if ! gzip -dc "$partial" | tail -n 1 | grep -q '^-- Dump completed'; then
    db_fail "the dump of $database is incomplete"
fi
mv "$partial" "$file"
echo "$file"
