#!/bin/bash
# The red-team loads against the reference server and, side by side, the same static
# files served by nginx: steady GETs, GETs while 60 slow-header connections are open, and
# (the server only) GETs during 300 concurrent logins. Prints throughput and latency
# percentiles. Not part of the test suite.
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
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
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
    printf 'tarnwick-server: '; "$load" get "$server_port" "$path" "$connections" "$seconds"
    printf 'nginx:           '; "$load" get "$nginx_port" "$path" "$connections" "$seconds"
}

with_slow_clients() {
    local port=$1 label=$2
    "$load" slow "$port" 60 $((seconds + 2)) >"$work/slow.out" &
    local slow_pid=$!
    for _ in $(seq 100); do grep -q "open" "$work/slow.out" 2>/dev/null && break; sleep 0.1; done
    printf '%s' "$label"; "$load" get "$port" /manifest.json 4 "$seconds"
    wait "$slow_pid" || true
}

echo "$(nproc) cores; $seconds s per run"
side_by_side "Static: manifest, 32 connections" /manifest.json 32
side_by_side "Static: 1 MiB jar, 8 connections" /versions/1.0.jar 8
echo "== Manifest, 4 connections, while 60 slow-header connections are open"
with_slow_clients "$server_port" 'tarnwick-server: '
with_slow_clients "$nginx_port" 'nginx:           '
echo "== Manifest, 4 connections, during 300 concurrent logins (server only)"
"$load" login "$server_port" 300 300 >"$work/login.out" &
login_pid=$!
printf 'tarnwick-server: '; "$load" get "$server_port" /manifest.json 4 "$seconds"
wait "$login_pid" || true
sed 's/^/tarnwick-server: /' "$work/login.out"
