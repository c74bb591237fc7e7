#!/bin/bash
# The red-team loads against the reference server and, side by side, two instances of it on
# one PostgreSQL database (the client taking them in turn, as a load balancer would) and the
# same static files served by nginx: steady GETs, GETs while 60 slow-header connections are
# open, and (the servers only) GETs during 300 concurrent logins. Prints throughput and
# latency percentiles. Loopback only. Not part of the test suite.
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
    --content "$work/content" >"$work/server.out" 2>"$work/server.log" &
pids+=($!)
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
            --content "$work/content" >"$work/pair$n.out" 2>"$work/pair$n.log" &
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
pids+=($!)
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
    "$load" slow "$ports" 60 $((seconds + 2)) >"$work/slow.out" &
    local slow_pid=$!
    for _ in $(seq 100); do grep -q "open" "$work/slow.out" 2>/dev/null && break; sleep 0.1; done
    printf '%s' "$label"; "$load" get "$ports" /manifest.json 4 "$seconds"
    wait "$slow_pid" || true
}

during_logins() {
    local ports=$1 label=$2
    "$load" login "$ports" 300 300 >"$work/login.out" &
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
