#!/bin/bash
# Installs a jar of SIZE_MIB (default 1024) from a loopback server through
# VersionInstaller::install and, side by side, downloads the same file with curl -o and hashes it
# with openssl dgst -sha256. Prints the throughputs, the launcher's ratio to the slower of the two
# and its peak resident set size.
# Usage: bench/install-throughput.sh [BUILD_DIR] [SIZE_MIB]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
size_mib=${2:-1024}
for tool in /usr/bin/time curl openssl sha256sum; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

work=$(mktemp -d)
server_pid=
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The launcher writes its settings file: keep it away from the user's.
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"

head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/source.jar"
digest=$(sha256sum "$work/source.jar" | cut -d' ' -f1)
bytes=$(stat -c %s "$work/source.jar")

coproc SERVER { exec "$build/bench/bench_fileserver" "$work/source.jar"; }
server_pid=$SERVER_PID
read -r port <&"${SERVER[0]}"
url="http://127.0.0.1:$port/source.jar"
[ "${REDIRECT:-0}" = 1 ] && url="http://127.0.0.1:$port/moved/source.jar"

# Elapsed seconds and peak RSS in KiB of one command.
measure() {
    local out=$1
    shift
    /usr/bin/time -f '%e %M' -o "$out" "$@" >/dev/null
}

# Each starts with no other run's gigabyte still being written back: the disk's flushing of the
# one before would otherwise slow the writes of the next.
sync
measure "$work/curl.time" curl -sS -L -o "$work/curl.jar" "$url"
rm -f "$work/curl.jar"
sync
measure "$work/openssl.time" openssl dgst -sha256 "$work/source.jar"
sync
measure "$work/launcher.time" "$build/bench/bench_install" "$url" "$digest" "$work/game"

installed=$work/game/versions/bench/tarnwick-bench.jar
[ "$(sha256sum "$installed" | cut -d' ' -f1)" = "$digest" ] || { echo "installed jar differs" >&2; exit 1; }

read -r curl_s curl_kb <"$work/curl.time"
read -r openssl_s openssl_kb <"$work/openssl.time"
read -r launcher_s launcher_kb <"$work/launcher.time"
awk -v bytes="$bytes" -v cs="$curl_s" -v ck="$curl_kb" -v os="$openssl_s" -v ok="$openssl_kb" \
    -v ls="$launcher_s" -v lk="$launcher_kb" 'BEGIN {
    mib = bytes / 1048576
    cr = mib / (cs > 0 ? cs : 0.01); or = mib / (os > 0 ? os : 0.01); lr = mib / (ls > 0 ? ls : 0.01)
    printf "%-20s %10s %12s %12s\n", "", "seconds", "MiB/s", "peak RSS MB"
    printf "%-20s %10.2f %12.0f %12.1f\n", "curl -o", cs, cr, ck / 1024
    printf "%-20s %10.2f %12.0f %12.1f\n", "openssl dgst -sha256", os, or, ok / 1024
    printf "%-20s %10.2f %12.0f %12.1f\n", "launcher", ls, lr, lk / 1024
    anchor = cr < or ? cr : or
    printf "throughput ratio (launcher / slower of curl and openssl): %.2f (target >= 0.9)\n", lr / anchor
    printf "launcher peak RSS: %.1f MB (target < 100)\n", lk / 1024
}'
