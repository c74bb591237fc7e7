#!/bin/bash
# The red-team loads against the reference server and, side by side, two instances of it on
# one PostgreSQL database (the client taking them in turn, as a load balancer would) and the
# same static files served by nginx: steady GETs, GETs while 60 slow-header connections are
# open, (the servers only) GETs during 300 concurrent logins, and a normal client's GETs
# during the attacks on one server and on nginx: 512 connections from one other address that
# send nothing and reconnect when dropped, a header flood, compressed request bodies and
# stalled downloads, each with the client's success rate and the servers' memory. Prints
# throughput and latency percentiles. Loopback only. Not part of the test suite. For a fair
# comparison pin it all to the same cores: taskset -c 0,1 bench/server-load.sh
# Usage: bench/server-load.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${2:-5}
load=$build/bench/bench_serverload
for tool in nginx curl python3 "$load" "$build/server/tarnwick-server"; do
    command -v "$tool" >/dev/null || [ -x "$tool" ] || { echo "missing $tool" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
pg_bin=/usr/lib/postgresql/15/bin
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

mkdir -p "$work/content/versions" "$work/static/versions" "$work/nginx"
# nginx workers run as nobody when started by root: they must reach the static files.
chmod 755 "$work"
head -c $((1024 * 1024)) /dev/urandom >"$work/content/versions/1.0.jar"
cp "$work/content/versions/1.0.jar" "$work/static/versions/1.0.jar"

server_port=$(free_port)
"$build/server/tarnwick-server" --port "$server_port" --data "$work/data" \
    --content "$work/content" --operations-listen "127.0.0.1:$(free_port)" \
    >"$work/server.out" 2>"$work/server.log" &
server_pid=$!
pids+=($server_pid)
for _ in $(seq 100); do grep -q "Listening on" "$work/server.out" 2>/dev/null && break; sleep 0.1; done
curl -sf "http://127.0.0.1:$server_port/manifest.json" >"$work/static/manifest.json"
chmod -R a+rX "$work/static"

# Two instances on one PostgreSQL cluster of the benchmark's own, when it is installed.
pair_ports=
if [ -x "$pg_bin/initdb" ]; then
    mkdir -p "$work/pg"
    [ "$(id -u)" != 0 ] || chown postgres: "$work/pg"
    pg_port=$(free_port)
    as_postgres "$pg_bin/initdb" -D "$work/pg/cluster" -U tarnwick -A trust -E UTF8 >/dev/null
    as_postgres "$pg_bin/pg_ctl" -D "$work/pg/cluster" -l "$work/pg/log" -w \
        -o "-c listen_addresses=127.0.0.1 -p $pg_port -k $work/pg" start >/dev/null
    pg_started=1
    as_postgres "$pg_bin/createdb" -h 127.0.0.1 -p "$pg_port" -U tarnwick tarnwick
    for n in 1 2; do
        port=$(free_port)
        "$build/server/tarnwick-server" --port "$port" \
            --database "postgresql://tarnwick@127.0.0.1:$pg_port/tarnwick" \
            --content "$work/content" --operations-listen "127.0.0.1:$(free_port)" \
            >"$work/pair$n.out" 2>"$work/pair$n.log" &
        pids+=($!)
        for _ in $(seq 100); do grep -q "Listening on" "$work/pair$n.out" 2>/dev/null && break; sleep 0.1; done
        pair_ports=${pair_ports:+$pair_ports,}$port
    done
else
    echo "PostgreSQL is not installed: no figures for two instances" >&2
fi

nginx_port=$(free_port)
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes $(nproc);
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
daemon off;
events { worker_connections 1024; }
http {
    access_log off;
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    server {
        listen 127.0.0.1:$nginx_port;
        root $work/static;
        client_header_timeout 10s;
    }
}
CONF
nginx -e "$work/nginx/error.log" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
pids+=($nginx_pid)
for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$nginx_port/manifest.json" && break; sleep 0.1; done

side_by_side() {
    local title=$1 path=$2 connections=$3
    echo "== $title"
    printf 'tarnwick-server:        '; "$load" get "$server_port" "$path" "$connections" "$seconds"
    if [ -n "$pair_ports" ]; then
        printf '2 x tarnwick-server/pg: '; "$load" get "$pair_ports" "$path" "$connections" "$seconds"
    fi
    printf 'nginx:                  '; "$load" get "$nginx_port" "$path" "$connections" "$seconds"
}

with_slow_clients() {
    local ports=$1 label=$2
    # From an address of their own: the server bounds what one address may hold.
    "$load" slow "$ports" 60 $((seconds + 2)) 127.0.0.3 >"$work/slow.out" &
    local slow_pid=$!
    for _ in $(seq 100); do grep -q "open" "$work/slow.out" 2>/dev/null && break; sleep 0.1; done
    printf '%s' "$label"; "$load" get "$ports" /manifest.json 4 "$seconds"
    wait "$slow_pid" || true
}

during_logins() {
    local ports=$1 label=$2
    "$load" login "$ports" 300 300 127.0.0.4 >"$work/login.out" &
    local login_pid=$!
    printf '%s' "$label"; "$load" get "$ports" /manifest.json 4 "$seconds"
    wait "$login_pid" || true
    sed "s|^|$label|" "$work/login.out"
}

echo "$(nproc) cores; $seconds s per run"
side_by_side "Static: manifest, 32 connections" /manifest.json 32
side_by_side "Static: 1 MiB jar, 8 connections" /versions/1.0.jar 8
echo "== Manifest, 4 connections, while 60 slow-header connections are open"
with_slow_clients "$server_port" 'tarnwick-server:        '
[ -z "$pair_ports" ] || with_slow_clients "$pair_ports" '2 x tarnwick-server/pg: '
with_slow_clients "$nginx_port" 'nginx:                  '
echo "== Manifest, 4 connections, during 300 concurrent logins (servers only)"
during_logins "$server_port" 'tarnwick-server:        '
[ -z "$pair_ports" ] || during_logins "$pair_ports" '2 x tarnwick-server/pg: '

# Resident memory of a process and its children, in MiB: now, and at its peak.
memory() {
    local kib=0 peak=0 pid
    for pid in "$1" $(pgrep -P "$1" || true); do
        kib=$((kib + $(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)))
        peak=$((peak + $(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)))
    done
    echo "$((kib / 1024)) MiB now, $((peak / 1024)) MiB at the peak"
}

# The normal client's manifest GETs while an attack runs against the same server; the
# attack is started with "$@" and given until its own time ends.
during() {
    local port=$1 label=$2 pid=$3 ready=$4
    shift 4
    "$@" >"$work/attack.out" 2>&1 &
    local attack=$!
    for _ in $(seq 100); do
        [ -z "$ready" ] || grep -q "$ready" "$work/attack.out" 2>/dev/null && break
        sleep 0.1
    done
    printf '%s' "$label"; "$load" get "$port" /manifest.json 4 "$seconds"
    wait "$attack" || true
    sed "s/^/$label/" "$work/attack.out" | grep -v "${ready:-^$}" || true
    echo "$label memory $(memory "$pid")"
}

echo "== Manifest while 512 connections from one other address (127.0.0.2) send nothing"
for target in "$server_port tarnwick-server: $server_pid" "$nginx_port nginx:           $nginx_pid"; do
    read -r port name pid <<<"$target"
    label=$(printf '%-17s' "$name")
    during "$port" "$label" "$pid" "held from" \
        "$load" hold "$port" 127.0.0.2 512 $((seconds + 1))
done

echo "== Manifest during a header flood (4 connections, heads of up to 50 MiB each)"
for target in "$server_port tarnwick-server: $server_pid" "$nginx_port nginx:           $nginx_pid"; do
    read -r port name pid <<<"$target"
    label=$(printf '%-17s' "$name")
    during "$port" "$label" "$pid" "" "$load" headers "$port" 4 50 "$seconds"
done

echo "== Manifest during compressed bodies (3 connections, 1 MiB of gzip inflating to 1000 MiB)"
python3 - "$work/bomb.gz" <<'PY'
import sys, zlib
packer = zlib.compressobj(9, zlib.DEFLATED, 31)
zeros = bytes(1 << 20)
with open(sys.argv[1], "wb") as out:
    out.write(packer.compress(b'{"username":"bomb_1","password":"'))
    for _ in range(1000):
        out.write(packer.compress(zeros))
    out.write(packer.compress(b'"}') + packer.flush())
PY
for target in "$server_port tarnwick-server: $server_pid /auth/login" "$nginx_port nginx:           $nginx_pid /manifest.json"; do
    read -r port name pid path <<<"$target"
    label=$(printf '%-17s' "$name")
    during "$port" "$label" "$pid" "" \
        "$load" post "$port" "$path" "$work/bomb.gz" gzip 3 "$seconds"
done

echo "== Memory while 100 downloads of the 1 MiB jar read nothing"
for target in "$server_port tarnwick-server: $server_pid" "$nginx_port nginx:           $nginx_pid"; do
    read -r port name pid <<<"$target"
    label=$(printf '%-17s' "$name")
    "$load" stall "$port" /versions/1.0.jar 100 3 >"$work/stall.out" &
    stall_pid=$!
    for _ in $(seq 100); do grep -q "stalled" "$work/stall.out" 2>/dev/null && break; sleep 0.1; done
    sleep 1
    echo "$label $(memory "$pid")"
    wait "$stall_pid" || true
done
echo "tarnwick-server: threads $(awk '/^Threads:/ {print $2}' "/proc/$server_pid/status") now"
sleep 6
echo "tarnwick-server: threads $(awk '/^Threads:/ {print $2}' "/proc/$server_pid/status") after 6 s"
