#!/bin/bash
# Creates the database, its user and the root password from the MARIADB_*
# variables on the first start (empty data folder), then runs the server in
# the foreground.
set -euo pipefail
datadir=/var/lib/mysql

quote() { printf "'%s'" "${1//\'/\'\'}"; }

if [[ ! -d $datadir/mysql ]]; then
    : "${MARIADB_DATABASE:?}" "${MARIADB_USER:?}" "${MARIADB_PASSWORD:?}" "${MARIADB_ROOT_PASSWORD:?}"
    chown mysql:mysql "$datadir"
    mariadb-install-db --user=mysql --datadir="$datadir" --skip-test-db >/dev/null
    mariadbd --user=mysql --datadir="$datadir" --skip-networking --socket=/run/mysqld/init.sock &
    pid=$!
    for ((i = 0; i < 100; i++)); do
        mariadb-admin --socket=/run/mysqld/init.sock ping >/dev/null 2>&1 && break
        sleep 0.2
    done
    mariadb --socket=/run/mysqld/init.sock <<SQL
CREATE DATABASE \`${MARIADB_DATABASE}\`;
CREATE USER $(quote "$MARIADB_USER")@'%' IDENTIFIED BY $(quote "$MARIADB_PASSWORD");
GRANT ALL ON \`${MARIADB_DATABASE}\`.* TO $(quote "$MARIADB_USER")@'%';
ALTER USER root@localhost IDENTIFIED VIA unix_socket OR mysql_native_password USING PASSWORD($(quote "$MARIADB_ROOT_PASSWORD"));
SQL
    kill "$pid"
    wait "$pid" || true
    echo "docker-entrypoint: database ${MARIADB_DATABASE} created"
fi
exec mariadbd --user=mysql --datadir="$datadir" --bind-address=0.0.0.0 --port=3306 "$@"
