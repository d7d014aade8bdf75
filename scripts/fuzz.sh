#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and sanitizers and runs each for a
# while (default 60 s): scripts/fuzz.sh [seconds]. Corpora stay in .run/fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELUND_FUZZ=ON -DBUILD_TESTING=OFF > /dev/null
mkdir -p .run/fuzz
# The compiler's messages go where ninja writes them, to standard output.
if ! ninja -C build-fuzz -j2 fuzz_form_reader fuzz_address_check fuzz_path_cleaner fuzz_cookie_reader \
    fuzz_log_quoting > .run/fuzz/build.log; then
    echo "fuzz: the targets do not build" >&2
    grep -E -A5 'FAILED|error' .run/fuzz/build.log | head -60 >&2
    exit 1
fi
status=0
for target in form_reader address_check path_cleaner cookie_reader log_quoting; do
    corpus=.run/fuzz/$target
    mkdir -p "$corpus"
    if ./build-fuzz/fuzz/fuzz_$target -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
        "$corpus" > .run/fuzz/$target.log 2>&1; then
        runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' .run/fuzz/$target.log | grep -o '[0-9]*$' || echo '?')
        echo "fuzz $target: $runs executions, 0 crashes"
    else
        echo "fuzz $target: FAILED"
        tail -40 .run/fuzz/$target.log
        status=1
    fi
done
exit $status
