#!/usr/bin/env bash
# Throughput and latency of lorewell-server against nginx on the same bytes,
# and the answer time of a new client while 1,000 idle keep-alive
# connections are open. Usage: bench/spine/run.sh [seconds per wrk run]
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
duration=${1:-10}

bash scripts/deps.sh --bench
[[ -x build/bin/lorewell-server ]] || { cmake -S . -B build -G Ninja >/dev/null && cmake --build build -j2 --target lorewell-server; }
ulimit -n 8192 2>/dev/null || ulimit -n "$(ulimit -Hn)"

tmp=$(mktemp -d /tmp/lorewell-bench-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [[ -f "$tmp/nginx.pid" ]] && kill "$(cat "$tmp/nginx.pid")" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() {
  for _ in $(seq 1 600); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "port $1 did not open" >&2; exit 1
}

# The server, isolated from the real home directory and the network.
sport=$(free_port)
mkdir -p "$tmp/home"
HOME="$tmp/home" https_proxy=http://127.0.0.1:9 HTTPS_PROXY=http://127.0.0.1:9 \
  "$root/build/bin/lorewell-server" -port "$sport" -dir "$tmp/data" >"$tmp/server.out" 2>&1 &
pids+=($!)
wait_port "$sport"

# A small JSON answer from memory (the clusters); the static 404 when the wiki
# endpoints are missing. (/api/wiki/stats hashes every source file for its
# count, so it measures the store, not the frame.)
path=/api/nothing
for p in /api/wiki/clusters /api/wiki/stats; do
  if [[ $(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$sport$p") == 200 ]]; then path=$p; break; fi
done
curl -s "http://127.0.0.1:$sport$path" -o "$tmp/body"
echo "endpoint: GET $path ($(wc -c <"$tmp/body") bytes)"

# nginx serving the same bytes as a static file.
nport=$(free_port)
mkdir -p "$tmp/www"
cp "$tmp/body" "$tmp/www/body"
chmod 755 "$tmp" "$tmp/www" && chmod 644 "$tmp/www/body"  # nginx's workers run unprivileged
cat >"$tmp/nginx.conf" <<CONF
worker_processes 2;
pid $tmp/nginx.pid;
error_log $tmp/nginx.err;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 1000000;
  default_type application/json;
  client_body_temp_path $tmp/ngx-body;
  proxy_temp_path $tmp/ngx-proxy;
  fastcgi_temp_path $tmp/ngx-fcgi;
  uwsgi_temp_path $tmp/ngx-uwsgi;
  scgi_temp_path $tmp/ngx-scgi;
  server {
    listen 127.0.0.1:$nport;
    location / { root $tmp/www; try_files /body =404; }
  }
}
CONF
nginx -p "$tmp" -c "$tmp/nginx.conf" -g 'daemon on;'
wait_port "$nport"

# wrk's p99 in microseconds, and its requests/s.
to_us() { awk '{v=$1; if (v ~ /us$/) {sub(/us$/,"",v); print v} else if (v ~ /ms$/) {sub(/ms$/,"",v); print v*1000} else if (v ~ /s$/) {sub(/s$/,"",v); print v*1000000}}'; }
bench() {
  local out
  out=$(wrk -t2 -c50 -d"${duration}s" --latency "$1")
  echo "$out" | sed 's/^/    /' >&2
  if echo "$out" | grep -q 'Non-2xx'; then echo "    (non-2xx answers counted above)" >&2; fi
  local rps p99
  rps=$(echo "$out" | awk '/^Requests\/sec:/ {print $2}')
  p99=$(echo "$out" | awk '$1 == "99%" {print $2}' | to_us)
  echo "$rps $p99"
}
echo "wrk -t2 -c50 -d${duration}s --latency, lorewell-server:" >&2
read -r s_rps s_p99 < <(bench "http://127.0.0.1:$sport$path")
echo "wrk -t2 -c50 -d${duration}s --latency, nginx:" >&2
read -r n_rps n_p99 < <(bench "http://127.0.0.1:$nport/body")

printf '\n%-16s %12s %12s\n' "" "requests/s" "p99"
printf '%-16s %12.0f %10.0fus\n' lorewell-server "$s_rps" "$s_p99"
printf '%-16s %12.0f %10.0fus\n' nginx "$n_rps" "$n_p99"
awk -v a="$s_rps" -v b="$n_rps" -v c="$s_p99" -v d="$n_p99" \
  'BEGIN { printf "ratio            %12.2f %11.2fx   (goal: >= 0.80, <= 2.00x)\n", a/b, c/d }'
# Machine-readable lines for bench/run-all: RESULT name ours anchor ratio goal pass|FAIL
awk -v a="$s_rps" -v b="$n_rps" -v c="$s_p99" -v d="$n_p99" 'BEGIN {
  printf "RESULT spine_requests_per_s %.0f %.0f %.2f >=0.80 %s\n", a, b, a/b, (a/b >= 0.8) ? "pass" : "FAIL"
  printf "RESULT spine_p99_us %.0f %.0f %.2f <=2.00 %s\n", c, d, c/d, (c/d <= 2.0) ? "pass" : "FAIL" }'

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"

# 1,000 idle keep-alive connections, then new clients one at a time.
python3 - "$sport" "$path" <<'PY'
import socket, sys, time
port, path = int(sys.argv[1]), sys.argv[2]
req = f"GET {path} HTTP/1.1\r\nHost: bench\r\n\r\n".encode()

def answer(s):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            raise RuntimeError("connection closed")
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        k, _, v = line.partition(b":")
        if k.strip().lower() == b"content-length":
            length = int(v)
    while len(body) < length:
        body += s.recv(65536)

idle = []
for _ in range(1000):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(req)
    answer(s)  # a real keep-alive connection, now left idle
    idle.append(s)
times = []
for _ in range(40):
    t0 = time.perf_counter()
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(req)
    answer(s)
    times.append((time.perf_counter() - t0) * 1000)
    s.close()
times.sort()
print(f"\n1,000 idle keep-alive connections open; {len(times)} new clients answered in "
      f"median {times[len(times)//2]:.2f} ms, p95 {times[int(len(times)*0.95)-1]:.2f} ms, "
      f"max {times[-1]:.2f} ms (goal: <= 50 ms)")
print(f"RESULT idle_1000_new_client_max_ms {times[-1]:.2f} - - <=50 {'pass' if times[-1] <= 50 else 'FAIL'}")
for s in idle:
    s.close()
PY
