#!/usr/bin/env bash
# The test command: installs what is missing, builds, and with the test
# services of scripts/with-services.sh (a private MariaDB server and two SMTP
# test servers) runs every test program, each fuzz target for a minute and
# then the browser tests. Exits non-zero when anything failed.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build.sh
exec bash scripts/with-services.sh bash scripts/all-tests.sh
