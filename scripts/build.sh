#!/usr/bin/env bash
# Configures (Ninja, RelWithDebInfo) into ./build and builds everything:
# the server ./build/velund and the test programs.
set -euo pipefail
cd "$(dirname "$0")/.."

log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
fi
ninja -C build --quiet -j"$(nproc)"
