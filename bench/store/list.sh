#!/usr/bin/env bash
# Listing speed, two goals, each against `openssl dgst -sha256` over the same
# files in the same run, all files in the page cache:
# 1. First listing after start (every file read and digested): 200 files
#    totalling 1 GiB (8 of 100 MB, 192 small), GET /api/compile/status on a
#    freshly started server. Goal: at most 0.65x of openssl's time.
# 2. Listing of unchanged files (digests known by file identity): 500 files of
#    400 MB, GET /api/compile/status (one listing) and GET /api/files (two
#    listings, the records and the total size). Goal: one listing under 2% of
#    openssl's time.
# Usage: bench/store/list.sh [runs]   (BIN=path/to/lorewell-server to override)
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/store/common.sh
RUNS=${1:-5}

work=$(mktemp -d /tmp/lorewell-bench-list.XXXXXX)
trap 'stop_server; rm -rf "$work"' EXIT

# CPU time (user + system, ms) too: on a machine shared with other work it
# says more than wall time about the cost of each side.
cpu_ms() { awk -v hz="$(getconf CLK_TCK)" '{print int(($14 + $15) * 1000 / hz)}' "/proc/$SERVER_PID/stat"; }
# openssl over "$@": appends wall ms to ossl and CPU ms to osslcpu.
time_openssl() {
  local t0 t1 c
  t0=$(now_ns)
  c=$( { /usr/bin/time -f '%U %S' openssl dgst -sha256 "$@" >/dev/null; } 2>&1 | tail -1)
  t1=$(now_ns)
  ossl+=($(( (t1 - t0) / 1000000 )))
  osslcpu+=($(awk '{print int(($1 + $2) * 1000)}' <<<"$c"))
}
# The request's own time in microseconds, as curl measures it (no process start).
request_us() { curl -s -o /dev/null -w '%{time_total}\n' "http://127.0.0.1:$PORT$1" | awk '{print int($1 * 1000000)}'; }

echo "== 1. first listing after start: every file digested"
raw="$work/cold/raw/sources"
mkdir -p "$raw"
for i in $(seq -w 1 8); do head -c 100000000 /dev/urandom >"$raw/big$i.bin"; done
small=$(( ((1 << 30) - 800000000) / 192 ))
for i in $(seq -w 1 192); do head -c "$small" /dev/urandom >"$raw/small$i.bin"; done
cat "$raw"/* >/dev/null  # into the page cache
total=$(du -cb "$raw"/* | tail -1 | cut -f1)
echo "files: $(ls "$raw" | wc -l), bytes: $total"

ossl=() srv=() osslcpu=() srvcpu=()
for _ in $(seq 1 "$RUNS"); do
  time_openssl "$raw"/*
  start_server "$work/cold"
  c0=$(cpu_ms)
  t0=$(now_ns); body=$(curl -s "http://127.0.0.1:$PORT/api/compile/status"); t1=$(now_ns)
  srv+=($(( (t1 - t0) / 1000000 )))
  srvcpu+=($(( $(cpu_ms) - c0 )))
  stop_server
done
echo "answer: $body"
mo=$(median "${ossl[@]}") ms=$(median "${srv[@]}")
echo "openssl dgst -sha256 (ms, each run): ${ossl[*]}  median $mo"
echo "first GET /api/compile/status (ms, each run): ${srv[*]}  median $ms"
echo "CPU ms, openssl: ${osslcpu[*]}  median $(median "${osslcpu[@]}"); server: ${srvcpu[*]}  median $(median "${srvcpu[@]}")"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
awk -v s="$ms" -v o="$mo" 'BEGIN { printf "ratio server/openssl: %.2f (goal <= 0.65)\n", s / o }'
awk -v s="$ms" -v o="$mo" 'BEGIN { printf "RESULT store_listing_ms %d %d %.2f <=0.65 %s\n", s, o, s / o, (s / o <= 0.65) ? "pass" : "FAIL" }'
rm -rf "$work/cold"

echo "== 2. listing of unchanged files: digests known by identity"
raw="$work/warm/raw/sources"
mkdir -p "$raw"
for i in $(seq -w 1 500); do head -c 800000 /dev/urandom >"$raw/doc$i.bin"; done
cat "$raw"/* >/dev/null
total=$(du -cb "$raw"/* | tail -1 | cut -f1)
echo "files: $(ls "$raw" | wc -l), bytes: $total"
sleep 2.5  # past the two seconds in which a just-changed file is read at every listing

start_server "$work/warm"
curl -s "http://127.0.0.1:$PORT/api/compile/status" >/dev/null  # the one listing that reads every file
ossl=() osslcpu=() st=() files=()
for _ in $(seq 1 "$RUNS"); do
  time_openssl "$raw"/*
  st+=($(request_us /api/compile/status))
  files+=($(request_us /api/files))
done
echo "answer: $(curl -s "http://127.0.0.1:$PORT/api/compile/status")"
mo=$(median "${ossl[@]}") ms=$(median "${st[@]}") mf=$(median "${files[@]}")
echo "openssl dgst -sha256 (ms, each run): ${ossl[*]}  median $mo"
echo "GET /api/compile/status (us, each run): ${st[*]}  median $ms"
echo "GET /api/files (us, each run): ${files[*]}  median $mf"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
awk -v s="$ms" -v f="$mf" -v o="$mo" 'BEGIN { printf "ratio listing/openssl: %.4f (goal < 0.02); GET /api/files/openssl: %.4f\n", s / 1000 / o, f / 1000 / o }'
awk -v s="$ms" -v o="$mo" 'BEGIN { r = s / 1000 / o; printf "RESULT store_unchanged_listing_us %d %d %.4f <0.02 %s\n", s, o * 1000, r, (r < 0.02) ? "pass" : "FAIL" }'
