#!/usr/bin/env bash
# Configures (Ninja, RelWithDebInfo) into ./build and builds everything:
# the server ./build/velund and the test programs.
set -euo pipefail
cd "$(dirname "$0")/.."

# Configure only once: ninja re-runs cmake by itself when the build files
# change, and configuring again would stamp a new build date and relink all.
if [[ ! -f build/build.ninja ]]; then
    log=$(mktemp)
    trap 'rm -f "$log"' EXIT
    if ! cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$log" 2>&1; then
        cat "$log" >&2
        exit 1
    fi
fi
ninja -C build --quiet -j"$(nproc)" | { grep -v "^ninja: no work to do\.$" || true; }
