#!/bin/bash
# Time from exec to the first painted frame of the launcher's window and, alternating with it in
# the same run, of a bare Qt Widgets window (bench_bare) started the same way. Prints the
# medians of RUNS (default 15) and their ratio (target <= 1.5).
# Usage: bench/startup.sh [BUILD_DIR] [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-15}
for b in bench_window bench_bare; do
    [ -x "$build/bench/$b" ] || { echo "build $b first (cmake --build $build --target $b)" >&2; exit 1; }
done
. "$root/bench/scratch-env.sh"

measure() {
    local start painted
    start=$(date +%s%N)
    painted=$("$@" startup | awk '$1 == "painted" { print $2 }')
    echo $(( (painted - start) / 1000 ))
}

run_all() {
    # One warm-up each, so both find the libraries in the page cache.
    measure "$build/bench/bench_bare" >/dev/null
    measure "$build/bench/bench_window" >/dev/null
    for _ in $(seq "$runs"); do
        echo "bare $(measure "$build/bench/bench_bare")"
        echo "launcher $(measure "$build/bench/bench_window")"
    done
}

if [ -n "${DISPLAY:-}" ]; then
    run_all >"$work/times"
else
    export -f measure run_all
    export build runs
    "$root/scripts/with-xvfb" bash -c run_all >"$work/times"
fi

median() { awk -v k="$1" '$1 == k { print $2 }' "$work/times" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
bare=$(median bare)
launcher=$(median launcher)
awk -v b="$bare" -v l="$launcher" -v n="$runs" 'BEGIN {
    printf "first frame, median of %d: bare Qt window %.1f ms, launcher %.1f ms\n", n, b / 1000, l / 1000
    printf "ratio: %.2f (target <= 1.5)\n", l / b
}'
