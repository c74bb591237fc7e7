#!/bin/bash
# The server's start-up and manifest build at a game project's sizes: the manifest of 10,000
# jars built (tarnwick-server build-manifest) beside sha256sum over the same files, a rebuild
# with nothing changed, and the start of a server whose PostgreSQL database and data folder
# hold 10,000 skins. Each figure is the median of three runs. Loopback only; not part of the
# test suite.
# Usage: bench/server-start.sh [BUILD_DIR] [JARS] [SKINS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
jars=${2:-10000}
skins=${3:-10000}
server=$build/server/tarnwick-server
pg_bin=/usr/lib/postgresql/15/bin
for tool in python3 sha256sum "$server" "$pg_bin/initdb"; do
    command -v "$tool" >/dev/null || [ -x "$tool" ] || { echo "missing $tool" >&2; exit 1; }
done

work=$(mktemp -d)
chmod 755 "$work"
pids=()
pg_started=
as_postgres() {
    if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    [ -z "$pg_started" ] || as_postgres "$pg_bin/pg_ctl" -D "$work/pg/cluster" -m fast -w stop >/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
now() { date +%s.%N; }
# One run of a command, and the median of three, in seconds.
once() {
    local began; began=$(now)
    "$@" >/dev/null
    python3 -c "print('%.2f' % ($(now) - $began))"
}
median3() {
    local times=()
    for _ in 1 2 3; do times+=("$(once "$@")"); done
    python3 -c "import sys; print(sorted(sys.argv[1:], key=float)[1])" "${times[@]}"
}

echo "$(nproc) cores"
mkdir -p "$work/content/versions"
python3 - "$work/content/versions" "$jars" <<'PY'
import os, sys
folder, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    with open(os.path.join(folder, "%d.0.jar" % i), "wb") as jar:
        jar.write(os.urandom(64 * 1024))
PY
cat "$work"/content/versions/*.jar >/dev/null
hash_all() { find "$work/content/versions" -name '*.jar' -print0 | xargs -0 sha256sum; }
build_manifest() { "$server" build-manifest --content "$work/content" --public-url https://play.example 2>/dev/null; }
echo "== Manifest of $jars jars of 64 KiB"
echo "sha256sum, one file after another: $(median3 hash_all) s"
echo "tarnwick-server build-manifest:    $(median3 build_manifest) s"
serve_jars() {
    local out=$work/jars.out
    : >"$out"
    "$server" --port 0 --operations-listen 127.0.0.1:0 --data "$work/data" --content "$work/content" >"$out" 2>/dev/null &
    local pid=$!
    for _ in $(seq 6000); do grep -q "Listening on" "$out" 2>/dev/null && break; sleep 0.01; done
    kill "$pid"; wait "$pid" 2>/dev/null || true
}
echo "server start, building it:         $(median3 serve_jars) s"

"$server" --port 0 --operations-listen 127.0.0.1:0 --data "$work/data" --content "$work/content" >"$work/server.out" 2>"$work/server.log" &
pids+=($!)
for _ in $(seq 600); do grep -q "Listening on" "$work/server.out" 2>/dev/null && break; sleep 0.1; done
reload() { "$server" reload "${pids[-1]}"; }
echo "rebuild with nothing changed:      $(median3 reload) s"
kill "${pids[-1]}"; wait "${pids[-1]}" 2>/dev/null || true

mkdir -p "$work/pg"
[ "$(id -u)" != 0 ] || chown postgres: "$work/pg"
pg_port=$(free_port)
as_postgres "$pg_bin/initdb" -D "$work/pg/cluster" -U tarnwick -A trust -E UTF8 >/dev/null
as_postgres "$pg_bin/pg_ctl" -D "$work/pg/cluster" -l "$work/pg/log" -w \
    -o "-c listen_addresses=127.0.0.1 -p $pg_port -k $work/pg" start >/dev/null
pg_started=1
as_postgres "$pg_bin/createdb" -h 127.0.0.1 -p "$pg_port" -U tarnwick skins
database="postgresql://tarnwick@127.0.0.1:$pg_port/skins"
mkdir -p "$work/small/versions" "$work/skins/skins"
echo jar >"$work/small/versions/1.0.jar"
start_once() {
    local out=$work/start.out
    : >"$out"
    "$server" --port 0 --operations-listen 127.0.0.1:0 --data "$work/skins" --database "$database" --content "$work/small" >"$out" 2>/dev/null &
    local pid=$!
    for _ in $(seq 1200); do grep -q "Listening on" "$out" 2>/dev/null && break; sleep 0.01; done
    kill "$pid"; wait "$pid" 2>/dev/null || true
}
# The schema the server makes, then skins as an earlier build kept them: a record each and
# a file in the data folder.
start_once
"$pg_bin/psql" -q -h 127.0.0.1 -p "$pg_port" -U tarnwick skins <<SQL
INSERT INTO accounts (uuid, username, name_key, password)
    SELECT md5(i::text)::uuid::text, 'player_' || i, 'player_' || i, 'x'
    FROM generate_series(1, $skins) i;
INSERT INTO uploads (uuid, kind, size, updated)
    SELECT md5(i::text)::uuid::text, 'skin', 1024, 0 FROM generate_series(1, $skins) i;
SQL
python3 - "$work/skins/skins" "$skins" <<'PY'
import hashlib, os, sys, uuid
folder, count = sys.argv[1], int(sys.argv[2])
for i in range(1, count + 1):
    name = str(uuid.UUID(hashlib.md5(str(i).encode()).hexdigest()))
    with open(os.path.join(folder, name + ".png"), "wb") as skin:
        skin.write(os.urandom(1024))
PY
echo "== Start with $skins skins in PostgreSQL and the data folder"
echo "first start (takes the folder in): $(once start_once) s"
echo "later starts:                      $(median3 start_once) s"
