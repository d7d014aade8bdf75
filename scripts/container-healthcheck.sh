#!/bin/bash
# The container's health check: asks the server on its own port for the
# style sheet over plain HTTP (no database, no log entry) and is healthy on
# status 200. Uses bash's /dev/tcp, so the image needs no HTTP client.
set -euo pipefail
exec 3<>"/dev/tcp/127.0.0.1/${APP_PORT:?APP_PORT is not set}"
printf 'GET /static/style.css HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n' >&3
read -r -t 5 status <&3
[[ $status == "HTTP/1.1 200 "* ]]
