#!/usr/bin/env bash
# Every test of the tree, run with the services already started: the test
# programs through ctest, each fuzz target for a minute, the browser tests.
# Called by scripts/test.sh inside scripts/with-services.sh.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

status=0
ctest --test-dir build --output-on-failure -j2 || status=1

# A minute per fuzz target (with its clang build, about ten minutes here).
bash scripts/fuzz.sh 60 || status=1

if [[ -f tests/browser/run.sh ]]; then
    bash tests/browser/run.sh || status=1
fi

if ((status == 0)); then
    echo "test.sh: all tests passed"
else
    echo "test.sh: some tests FAILED" >&2
fi
exit "$status"
