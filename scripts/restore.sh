#!/usr/bin/env bash
# Loads a dump written by scripts/backup.sh into a database and prints the
# number of rows of each table it holds.
#
#   scripts/restore.sh [--compose] [--dir DIR] [--env FILE] [--database NAME] [--yes] FILE
#
# --compose, --dir, --env: as for scripts/backup.sh. --database: load into
# this database instead of the server's; it is created when missing (in the
# compose stack as the database's root user), which makes a restore drill
# that leaves the server's data alone. Loading into the server's own database
# replaces its tables: stop the server first and confirm with --yes.
set -euo pipefail
# shellcheck source=scripts/db-tools.sh
source "$(dirname "$0")/db-tools.sh"

database=
yes=0
file=
while (($# > 0)); do
    if db_option "$@"; then shift "$db_shift"; continue; fi
    case $1 in
        --database) database=${2:?--database needs a name}; shift 2 ;;
        --yes) yes=1; shift ;;
        -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        -*) echo "restore.sh: unknown argument $1" >&2; exit 2 ;;
        *) file=$1; shift ;;
    esac
done
[[ -n $file ]] || { echo "usage: $0 [--compose] [--dir DIR] [--env FILE] [--database NAME] [--yes] FILE" >&2; exit 2; }
[[ -r $file ]] || db_fail "cannot read $file"
gzip -t "$file" 2>/dev/null || [[ $file != *.gz ]] || db_fail "$file is damaged"

db_setup
own=$(db_database)
database=${database:-$own}
[[ $database =~ ^[A-Za-z0-9_]+$ ]] || db_fail "database names of letters, digits and _ only: $database"
as=user
if [[ $database == "$own" ]]; then
    if ((!yes)); then
        db_fail "this replaces the tables of the server's database $database; stop the server first, then repeat with --yes"
    fi
else
    if [[ $db_mode == compose ]]; then as=root; fi
    db_run "$as" mariadb -e "CREATE DATABASE IF NOT EXISTS \`$database\` CHARACTER SET utf8mb4"
fi

if [[ $file == *.gz ]]; then
    gzip -dc "$file" | db_run "$as" mariadb --default-character-set=utf8mb4 "$database"
else
    db_run "$as" mariadb --default-character-set=utf8mb4 "$database" <"$file"
fi

echo "restored $file into $database:"
tables=$(db_run "$as" mariadb -N -B -e \
    "SELECT table_name FROM information_schema.tables WHERE table_schema = '$database' ORDER BY table_name")
# All counts in one statement: each call into a container takes its time.
counts=
for t in $tables; do
    counts+="${counts:+ UNION ALL }SELECT '$t', COUNT(*) FROM \`$database\`.\`$t\`"
done
if [[ -n $counts ]]; then
    db_run "$as" mariadb -N -B -e "$counts" | while IFS=$'\t' read -r t n; do
        printf '  %s: %s rows\n' "$t" "$n"
    done
fi
