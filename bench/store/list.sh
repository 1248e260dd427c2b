#!/usr/bin/env bash
# Listing speed: 200 files totalling 1 GiB (8 of 100 MB, 192 small), all in
# the page cache. GET /api/compile/status (one full listing: every file
# hashed) against `openssl dgst -sha256` over the same files, in the same run.
# Goal: the server takes at most 0.65x of openssl's single-process time.
# Usage: bench/store/list.sh [runs]   (BIN=path/to/lorewell-server to override)
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/store/common.sh
RUNS=${1:-5}

work=$(mktemp -d /tmp/lorewell-bench-list.XXXXXX)
trap 'stop_server; rm -rf "$work"' EXIT
raw="$work/data/raw/sources"
mkdir -p "$raw"

for i in $(seq -w 1 8); do head -c 100000000 /dev/urandom >"$raw/big$i.bin"; done
small=$(( ((1 << 30) - 800000000) / 192 ))
for i in $(seq -w 1 192); do head -c "$small" /dev/urandom >"$raw/small$i.bin"; done
cat "$raw"/* >/dev/null  # into the page cache
total=$(du -cb "$raw"/* | tail -1 | cut -f1)
echo "files: $(ls "$raw" | wc -l), bytes: $total"

start_server "$work/data"
curl -s "http://127.0.0.1:$PORT/api/compile/status" >/dev/null  # warm-up

# CPU time (user + system, ms) too: on a machine shared with other work it
# says more than wall time about the cost of each side.
cpu_ms() { awk -v hz="$(getconf CLK_TCK)" '{print int(($14 + $15) * 1000 / hz)}' "/proc/$SERVER_PID/stat"; }
ossl=() srv=() osslcpu=() srvcpu=()
for _ in $(seq 1 "$RUNS"); do
  t0=$(now_ns)
  c=$( { /usr/bin/time -f '%U %S' openssl dgst -sha256 "$raw"/* >/dev/null; } 2>&1 | tail -1)
  t1=$(now_ns)
  ossl+=($(( (t1 - t0) / 1000000 )))
  osslcpu+=($(awk '{print int(($1 + $2) * 1000)}' <<<"$c"))
  c0=$(cpu_ms)
  t0=$(now_ns); body=$(curl -s "http://127.0.0.1:$PORT/api/compile/status"); t1=$(now_ns)
  srv+=($(( (t1 - t0) / 1000000 )))
  srvcpu+=($(( $(cpu_ms) - c0 )))
done
echo "answer: $body"
mo=$(median "${ossl[@]}") ms=$(median "${srv[@]}")
echo "openssl dgst -sha256 (ms, each run): ${ossl[*]}  median $mo"
echo "GET /api/compile/status (ms, each run): ${srv[*]}  median $ms"
echo "CPU ms, openssl: ${osslcpu[*]}  median $(median "${osslcpu[@]}"); server: ${srvcpu[*]}  median $(median "${srvcpu[@]}")"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
awk -v s="$ms" -v o="$mo" 'BEGIN { printf "ratio server/openssl: %.2f (goal <= 0.65)\n", s / o }'
awk -v s="$ms" -v o="$mo" 'BEGIN { printf "RESULT store_listing_ms %d %d %.2f <=0.65 %s\n", s, o, s / o, (s / o <= 0.65) ? "pass" : "FAIL" }'
