#!/bin/bash
# Installs COUNT (default 8) versions of SIZE_MIB (default 64) in a scratch game directory, then
# starts the launcher's window on them twice (first with no digest records, then with the records
# the first start left) and refills its selector REFILLS (default 5) times each start (a Save on
# the settings page). Side by side, a bare Qt Widgets window's event loop over the same span is
# the anchor. Prints each worst event-loop stall and the worst one's ratio to the 50 ms budget.
# Usage: bench/window-stalls.sh [BUILD_DIR] [COUNT] [SIZE_MIB] [REFILLS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
count=${2:-8}
size_mib=${3:-64}
refills=${4:-5}
for b in bench_window bench_bare; do
    [ -x "$build/bench/$b" ] || { echo "build $b first (cmake --build $build --target $b)" >&2; exit 1; }
done
. "$root/bench/scratch-env.sh"

# The manifest is the cached copy the launcher falls back to when its fetch fails.
game=$work/game
entries=
for i in $(seq "$count"); do
    jar="$game/versions/1.$i/tarnwick-1.$i.jar"
    mkdir -p "$(dirname "$jar")"
    head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$jar"
    digest=$(sha256sum "$jar" | cut -d' ' -f1)
    entries="$entries${entries:+,}{\"id\":\"1.$i\",\"url\":\"http://127.0.0.1:9/$i.jar\",\"sha256\":\"$digest\"}"
done
echo "{\"versions\":[$entries],\"news\":[]}" >"$game/versions_manifest.json"

run_window() {
    if [ -n "${DISPLAY:-}" ]; then
        "$@"
    else
        "$root/scripts/with-xvfb" "$@"
    fi
}
field() { awk -v k="$1" 'index($0, k " ") == 1 { print $NF }' "$2"; }

run_window "$build/bench/bench_bare" stalls "$refills" "$game" >"$work/bare.out"
run_window "$build/bench/bench_window" stalls "$refills" "$game" >"$work/cold.out"
run_window "$build/bench/bench_window" stalls "$refills" "$game" >"$work/warm.out"
[ -f "$game/jar_digests.json" ] || { echo "no digest records were written" >&2; exit 1; }

bare=$(field "start stall ms" "$work/bare.out")
bare_refill=$(field "refill stall ms" "$work/bare.out")
for run in cold warm; do
    printf '%s start: worst stall %s ms until the %s marks were known after %s ms; ' \
        "$run" "$(field "start stall ms" "$work/$run.out")" "$count" "$(field "marks known ms" "$work/$run.out")"
    printf 'worst stall over %s refills %s ms\n' "$(field "refills" "$work/$run.out")" \
        "$(field "refill stall ms" "$work/$run.out")"
done
awk -v b="$bare" -v br="$bare_refill" \
    -v c="$(field "start stall ms" "$work/cold.out")" -v cr="$(field "refill stall ms" "$work/cold.out")" \
    -v w="$(field "start stall ms" "$work/warm.out")" -v wr="$(field "refill stall ms" "$work/warm.out")" \
    -v n="$count" -v s="$size_mib" 'BEGIN {
    printf "bare Qt window over the same spans: worst stall %d ms, %d ms\n", b, br
    m = b > br ? b : br
    worst = c; if (cr > worst) worst = cr; if (w > worst) worst = w; if (wr > worst) worst = wr
    printf "%d versions of %d MiB: launcher worst stall %d ms, %.2f of the 50 ms budget (target < 1); bare window %d ms\n", n, s, worst, worst / 50, m
}'
