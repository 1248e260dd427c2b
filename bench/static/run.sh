#!/usr/bin/env bash
# Serving one large static file: lorewell-server against nginx (own config,
# loopback, sendfile on) in the same run, with the same file from the same
# directory. Prints each side's throughput and the ratio, and the server's
# memory (VmRSS/VmHWM from /proc) after serving a 1 MB file and after the
# large one: the large file must not raise it.
#
# The machine is shared, so the two servers take turns: ROUNDS rounds, each
# with one curl download and one wrk run per server, and the best of each
# server's rounds counts.
#
#   bench/static/run.sh                 # 100 MB file, 3 rounds, wrk -t2 -c4 for 5 s
#   SIZE_MB=200 ROUNDS=5 DURATION=10 bench/static/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."

SIZE_MB=${SIZE_MB:-100}
DURATION=${DURATION:-5}
ROUNDS=${ROUNDS:-3}
CONNECTIONS=${CONNECTIONS:-4}
NGINX_WORKERS=${NGINX_WORKERS:-auto}
BIN=${LOREWELL_BIN:-build/bin/lorewell-server}

# wrk and nginx only serve the benchmark, so they are installed here rather
# than with every build.
LOREWELL_DEPS_EXTRA="wrk nginx-light" bash scripts/deps.sh
[[ -x $BIN ]] || cmake --build build -j2 --target lorewell-server

work=$(mktemp -d)
server_pid=""
nginx_pid=""
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
wait_up() {
  for _ in $(seq 100); do
    curl -s -o /dev/null "$1" && return 0
    sleep 0.1
  done
  echo "bench: nothing answers at $1" >&2
  return 1
}
# wrk's "Transfer/sec" in MB/s.
wrk_mbps() {
  wrk -t2 -c"$CONNECTIONS" -d"${DURATION}s" "$1" | awk '/Transfer\/sec/ {
    v = $2; u = v; sub(/[0-9.]+/, "", u); sub(/[A-Za-z]+$/, "", v)
    f = (u == "GB") ? 1024 : (u == "MB") ? 1 : (u == "KB") ? 1/1024 : 1/1048576
    printf "%.1f", v * f }'
}
# One download with curl, in MB/s.
curl_mbps() {
  curl -s -o /dev/null -w '%{speed_download}' "$1" | awk '{ printf "%.1f", $1 / 1048576 }'
}
max() { awk -v a="$1" -v b="$2" 'BEGIN { print (a > b) ? a : b }'; }
mem() { awk '/^VmRSS|^VmHWM/ { printf "%s %6d kB  ", $1, $2 }' "/proc/$server_pid/status"; }

mkdir -p "$work/data/static" "$work/nginx/tmp"
head -c $((SIZE_MB * 1048576)) /dev/urandom >"$work/data/static/big.bin"
head -c 1048576 /dev/urandom >"$work/data/static/small.bin"

port=$(free_port)
PATH="$PWD/build/bin:$PATH" "$BIN" -port "$port" -dir "$work/data" >"$work/server.log" 2>&1 &
server_pid=$!
wait_up "http://127.0.0.1:$port/small.bin"

nport=$(free_port)
user_line=""
[[ $(id -u) -eq 0 ]] && user_line="user root;"
cat >"$work/nginx/nginx.conf" <<CONF
$user_line
worker_processes $NGINX_WORKERS;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $work/nginx/tmp/body;
  proxy_temp_path $work/nginx/tmp/proxy;
  fastcgi_temp_path $work/nginx/tmp/fastcgi;
  uwsgi_temp_path $work/nginx/tmp/uwsgi;
  scgi_temp_path $work/nginx/tmp/scgi;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$nport;
    root $work/data/static;
  }
}
CONF
nginx -e "$work/nginx/error.log" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
wait_up "http://127.0.0.1:$nport/small.bin"

echo "file: ${SIZE_MB} MB; $ROUNDS rounds; wrk -t2 -c$CONNECTIONS -d${DURATION}s; nginx workers: $NGINX_WORKERS"
echo "memory at start:            $(mem)"
for _ in 1 2 3; do curl -s -o /dev/null "http://127.0.0.1:$port/small.bin"; done
echo "memory after the 1 MB file: $(mem)"
curl -s -o /dev/null "http://127.0.0.1:$port/big.bin"
echo "memory after the ${SIZE_MB} MB file: $(mem)"

lw_curl=0 ng_curl=0 lw_wrk=0 ng_wrk=0
for round in $(seq "$ROUNDS"); do
  a=$(curl_mbps "http://127.0.0.1:$port/big.bin")
  b=$(curl_mbps "http://127.0.0.1:$nport/big.bin")
  c=$(wrk_mbps "http://127.0.0.1:$port/big.bin")
  d=$(wrk_mbps "http://127.0.0.1:$nport/big.bin")
  echo "round $round: curl lorewell $a, nginx $b MB/s; wrk lorewell $c, nginx $d MB/s"
  lw_curl=$(max "$lw_curl" "$a") ng_curl=$(max "$ng_curl" "$b") lw_wrk=$(max "$lw_wrk" "$c") ng_wrk=$(max "$ng_wrk" "$d")
done
echo "memory after wrk:           $(mem)"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }'; }
printf '%-22s %12s %12s %8s\n' "best of $ROUNDS" "lorewell" "nginx" "ratio"
printf '%-22s %9s MB/s %7s MB/s %8s\n' "curl, one download" "$lw_curl" "$ng_curl" "$(ratio "$lw_curl" "$ng_curl")"
printf '%-22s %9s MB/s %7s MB/s %8s\n' "wrk, $CONNECTIONS connections" "$lw_wrk" "$ng_wrk" "$(ratio "$lw_wrk" "$ng_wrk")"
# Machine-readable lines for bench/run-all: RESULT name ours anchor ratio goal pass|FAIL
for pair in "curl:$lw_curl:$ng_curl" "wrk:$lw_wrk:$ng_wrk"; do
  IFS=: read -r k a b <<<"$pair"
  r=$(ratio "$a" "$b")
  echo "RESULT static_${k}_MBps $a $b $r >=0.80 $(awk -v r="$r" 'BEGIN { print (r >= 0.8) ? "pass" : "FAIL" }')"
done
