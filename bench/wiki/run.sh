#!/usr/bin/env bash
# Requests per second of the wiki endpoints against nginx serving the very
# same bytes as static files, in one run on this machine:
#   GET /api/wiki/pages, /api/wiki/page/MoE, /api/wiki/graph
# Goal: lorewell-server reaches at least 0.8 of nginx on each.
#
# Usage: bench/wiki/run.sh [duration, default 10s]
# Needs: wrk, nginx-light, curl (scripts/deps.sh --bench), and a build in build/.
set -euo pipefail
cd "$(dirname "$0")/../.."

DURATION=${1:-10s}
SERVER=build/bin/lorewell-server
[[ -x $SERVER ]] || { echo "bench: build $SERVER first (cmake --build build --target lorewell-server scrivolex)" >&2; exit 1; }

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_http() {
  for _ in $(seq 1 100); do
    curl -fsS -o /dev/null "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "bench: $1 did not answer" >&2
  return 1
}

WORK=$(mktemp -d)
chmod 755 "$WORK"  # nginx workers may run as another user
SERVER_PID= NGINX_PID=
cleanup() {
  [[ -n $SERVER_PID ]] && kill "$SERVER_PID" 2>/dev/null || true
  [[ -n $NGINX_PID ]] && kill "$NGINX_PID" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# lorewell-server on a fresh data directory: it seeds the wiki.
mkdir -p "$WORK/data"
LW_PORT=$(free_port)
PATH="$PWD/build/bin:$PATH" "$SERVER" -port "$LW_PORT" -dir "$WORK/data" >"$WORK/server.log" 2>&1 &
SERVER_PID=$!
wait_http "http://127.0.0.1:$LW_PORT/api/wiki/stats"

# The same answers as static files for nginx.
ROOT="$WORK/www"
mkdir -p "$ROOT"
declare -A FILE=([/api/wiki/pages]=pages.json [/api/wiki/page/MoE]=MoE.json [/api/wiki/graph]=graph.json)
PATHS=(/api/wiki/pages /api/wiki/page/MoE /api/wiki/graph)
for p in "${PATHS[@]}"; do
  curl -fsS -o "$ROOT/${FILE[$p]}" "http://127.0.0.1:$LW_PORT$p"
done
chmod -R a+rX "$ROOT"

NG_PORT=$(free_port)
cat >"$WORK/nginx.conf" <<CONF
worker_processes 2;
daemon off;
pid $WORK/nginx.pid;
error_log $WORK/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  client_body_temp_path $WORK/tmp;
  proxy_temp_path $WORK/tmp;
  fastcgi_temp_path $WORK/tmp;
  uwsgi_temp_path $WORK/tmp;
  scgi_temp_path $WORK/tmp;
  default_type application/json;
  server {
    listen 127.0.0.1:$NG_PORT;
    root $ROOT;
  }
}
CONF
mkdir -p "$WORK/tmp"
nginx -c "$WORK/nginx.conf" -e "$WORK/nginx-error.log" &
NGINX_PID=$!
wait_http "http://127.0.0.1:$NG_PORT/pages.json"

for p in "${PATHS[@]}"; do
  cmp -s <(curl -fsS "http://127.0.0.1:$LW_PORT$p") <(curl -fsS "http://127.0.0.1:$NG_PORT/${FILE[$p]}") \
    || { echo "bench: bodies differ for $p" >&2; exit 1; }
done

rps() { wrk -t2 -c50 -d"$DURATION" "$1" | awk '/^Requests\/sec:/ {print $2}'; }

printf '%-22s %8s %14s %14s %7s\n' path bytes lorewell_rps nginx_rps ratio
status=0
for p in "${PATHS[@]}"; do
  bytes=$(stat -c %s "$ROOT/${FILE[$p]}")
  lw=$(rps "http://127.0.0.1:$LW_PORT$p")
  ng=$(rps "http://127.0.0.1:$NG_PORT/${FILE[$p]}")
  ratio=$(awk -v a="$lw" -v b="$ng" 'BEGIN { printf "%.2f", a / b }')
  printf '%-22s %8s %14s %14s %7s\n' "$p" "$bytes" "$lw" "$ng" "$ratio"
  echo "RESULT wiki_rps:$p $lw $ng $ratio >=0.80 $(awk -v r="$ratio" 'BEGIN { print (r >= 0.8) ? "pass" : "FAIL" }')"
  awk -v r="$ratio" 'BEGIN { exit !(r >= 0.8) }' || status=1
done
exit $status
