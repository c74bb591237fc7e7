#!/bin/bash
# Unpacks a Java runtime tar.gz through the launcher's install worker and, side by side, with
# tar xzf; prints the best of RUNS (default 3) for each and the ratio launcher / tar.
# The archive is made from an installed JDK (JDK_DIR, default the largest in /usr/lib/jvm),
# with a top-level folder named like the runtime service's.
# Usage: bench/runtime-unpack.sh [BUILD_DIR] [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-3}
bench=$build/bench/bench_unpack
[ -x "$bench" ] || { echo "build bench_unpack first (cmake --build $build --target bench_unpack)" >&2; exit 1; }

jdk=${JDK_DIR:-}
if [ -z "$jdk" ]; then
    jdk=$(for d in /usr/lib/jvm/*/; do [ -L "${d%/}" ] || [ ! -x "$d/bin/java" ] || du -s "$d"; done \
        | sort -n | tail -1 | cut -f2)
fi
[ -n "$jdk" ] && [ -x "$jdk/bin/java" ] || { echo "no JDK found; set JDK_DIR" >&2; exit 1; }
jdk=${jdk%/}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
archive=$work/runtime.tar.gz
# Distribution packages link some files to /etc; the service's archives have no links that
# leave the runtime, and the launcher refuses them, so they stay out.
excludes=()
while IFS= read -r link; do
    excludes+=(--exclude="$(basename "$jdk")/${link#"$jdk"/}")
done < <(find "$jdk" -type l -lname '/*')
tar -C "$(dirname "$jdk")" --transform "s,^$(basename "$jdk"),jdk-11.0.25+9-jre," \
    "${excludes[@]}" -czf "$archive" "$(basename "$jdk")"
echo "archive: $(du -h "$archive" | cut -f1) from $jdk (${#excludes[@]} absolute links left out)"

best() { sort -g | head -1; }

for i in $(seq "$runs"); do
    rm -rf "$work/tar" && mkdir "$work/tar"
    start=$(date +%s.%N)
    tar -C "$work/tar" -xzf "$archive"
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
done | best >"$work/tar.time"

for i in $(seq "$runs"); do
    rm -rf "$work/launcher" && mkdir "$work/launcher"
    "$bench" "$archive" "$work/launcher"
done | best >"$work/launcher.time"

tar_s=$(cat "$work/tar.time")
launcher_s=$(cat "$work/launcher.time")
echo "tar xzf:  $tar_s s"
echo "launcher: $launcher_s s"
echo "ratio:    $(awk -v l="$launcher_s" -v t="$tar_s" 'BEGIN { printf "%.2f", l / t }')"
