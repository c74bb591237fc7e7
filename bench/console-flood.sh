#!/bin/bash
# Floods the console of a real main window with LINES (default 1000000) lines from the
# game fixture and compares the time with the fixture writing to /dev/null. Prints the
# ratio (target <= 2), the worst event-loop stall (target <= 50 ms) and the peak RSS; then
# floods it again with the console's filter set to FILTER (default "line 9") and prints that
# run's worst stall (target <= 50 ms), and once more with WIDE (default 8x1000000: eight lines
# of 1 MB without a space) and prints that run's worst stall (target <= 50 ms).
# Usage: bench/console-flood.sh [BUILD_DIR] [LINES] [FILTER] [WIDE]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
lines=${2:-1000000}
filter=${3:-line 9}
wide=${4:-8x1000000}
java=$(command -v java) || { echo "missing java" >&2; exit 1; }
fixture=$build/tests/fixtures/game/fixture-game.jar
[ -f "$fixture" ] || { echo "missing $fixture: build with a JDK installed" >&2; exit 1; }

. "$root/bench/scratch-env.sh"

runs=3
best_null=
for _ in $(seq $runs); do
    /usr/bin/time -f '%e' -o "$work/null.time" "$java" -jar "$fixture" --flood "$lines" >/dev/null
    t=$(cat "$work/null.time")
    best_null=$(awk -v a="$t" -v b="${best_null:-$t}" 'BEGIN { print (a < b ? a : b) }')
done

run_window() {
    if [ -n "${DISPLAY:-}" ]; then
        "$@"
    else
        "$root/scripts/with-xvfb" "$@"
    fi
}
best_window=
worst_stall=0
for _ in $(seq $runs); do
    run_window "$build/bench/bench_flood" "$java" "$fixture" "$lines" "$work/game" >"$work/flood.out"
    t=$(awk '$1 == "seconds" { print $2 }' "$work/flood.out")
    s=$(awk '/^worst stall ms/ { print $4 }' "$work/flood.out")
    best_window=$(awk -v a="$t" -v b="${best_window:-$t}" 'BEGIN { print (a < b ? a : b) }')
    worst_stall=$(awk -v a="$s" -v b="$worst_stall" 'BEGIN { print (a > b ? a : b) }')
done
cat "$work/flood.out"
filtered_stall=0
for _ in $(seq $runs); do
    run_window "$build/bench/bench_flood" "$java" "$fixture" "$lines" "$work/game" "$filter" \
        >"$work/filtered.out"
    s=$(awk '/^worst stall ms/ { print $4 }' "$work/filtered.out")
    filtered_stall=$(awk -v a="$s" -v b="$filtered_stall" 'BEGIN { print (a > b ? a : b) }')
done
cat "$work/filtered.out"
wide_stall=0
for _ in $(seq $runs); do
    run_window "$build/bench/bench_flood" "$java" "$fixture" "$wide" "$work/game" >"$work/wide.out"
    s=$(awk '/^worst stall ms/ { print $4 }' "$work/wide.out")
    wide_stall=$(awk -v a="$s" -v b="$wide_stall" 'BEGIN { print (a > b ? a : b) }')
done
cat "$work/wide.out"
awk -v w="$best_window" -v n="$best_null" -v s="$worst_stall" -v f="$filtered_stall" \
    -v l="$wide_stall" 'BEGIN {
    printf "fixture to /dev/null: %.3f s, into the console: %.3f s (best of '"$runs"')\n", n, w
    printf "ratio: %.2f (target <= 2)\n", w / n
    printf "worst event-loop stall over all runs: %d ms (target <= 50)\n", s
    printf "worst event-loop stall with a filter: %d ms (target <= 50)\n", f
    printf "worst event-loop stall with lines of '"$wide"' characters: %d ms (target <= 50)\n", l
}'
