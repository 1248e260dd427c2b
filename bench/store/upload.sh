#!/usr/bin/env bash
# Upload speed and memory: POST of a 100 MiB file with curl over loopback.
# Goals: at least 400 MB/s end to end; the server's peak memory (VmHWM) grows
# by at most 1.3x the upload size.
# The body limit (104857600 bytes) covers the multipart framing too, so the
# file is 100 MiB less 1 KiB: the largest round size that fits.
# Usage: bench/store/upload.sh [runs]   (BIN=path/to/lorewell-server to override)
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/store/common.sh
RUNS=${1:-5}
SIZE=$((104857600 - 1024))

work=$(mktemp -d /tmp/lorewell-bench-upload.XXXXXX)
trap 'stop_server; rm -rf "$work"' EXIT
head -c "$SIZE" /dev/urandom >"$work/upload.bin"
cat "$work/upload.bin" >/dev/null

kb() { awk -v k="$1" '$1 == k":" {print $2}' "/proc/$SERVER_PID/status"; }
# CPU time of the server in ms (user + system), the figure a loaded machine distorts least.
cpu_ms() { awk -v hz="$(getconf CLK_TCK)" '{print int(($14 + $15) * 1000 / hz)}' "/proc/$SERVER_PID/stat"; }

start_server "$work/data"
rss0=$(kb VmRSS)
rates=() secs=() cpus=()
for i in $(seq 1 "$RUNS"); do
  c0=$(cpu_ms)
  t=$(curl -s -o "$work/answer.json" -w '%{time_total}' -F "file=@$work/upload.bin;filename=u$i.bin" \
      "http://127.0.0.1:$PORT/api/files")
  grep -q '"success":true' "$work/answer.json" || { cat "$work/answer.json"; exit 1; }
  cpus+=($(( $(cpu_ms) - c0 )))
  if [[ $i == 1 ]]; then hwm1=$(kb VmHWM); fi
  secs+=("$t")
  rates+=("$(awk -v t="$t" -v n="$SIZE" 'BEGIN { printf "%.0f", n / t / 1e6 }')")
  cmp -s "$work/upload.bin" "$work/data/raw/sources/u$i.bin" || { echo "stored file differs" >&2; exit 1; }
  curl -s -o /dev/null -X DELETE "http://127.0.0.1:$PORT/api/files/u$i.bin"
done
echo "upload of $SIZE bytes, seconds each run: ${secs[*]}"
echo "server CPU ms each run: ${cpus[*]}  median $(median "${cpus[@]}")"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
echo "MB/s each run: ${rates[*]}  median $(median "${rates[@]}") (goal >= 400)"
awk -v a="$rss0" -v b="$hwm1" -v n="$SIZE" \
  'BEGIN { printf "memory: VmRSS before %d KiB, VmHWM after first upload %d KiB, growth %.2fx the upload (goal <= 1.3)\n", a, b, (b - a) * 1024 / n }'
m=$(median "${rates[@]}")
echo "RESULT store_upload_MBps $m - - >=400 $(awk -v m="$m" 'BEGIN { print (m >= 400) ? "pass" : "FAIL" }')"
awk -v a="$rss0" -v b="$hwm1" -v n="$SIZE" \
  'BEGIN { g = (b - a) * 1024 / n; printf "RESULT store_upload_memory_x %.2f - - <=1.3 %s\n", g, (g <= 1.3) ? "pass" : "FAIL" }'
