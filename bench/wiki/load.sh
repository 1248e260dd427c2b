#!/usr/bin/env bash
# Start-up with a large wiki: a generated wiki/wiki.json of about 200 MB
# (Chinese and English bodies, a graph, clusters), then the time from start
# until the server answers and its peak RSS (VmHWM) once the wiki is loaded.
# Goal: at most 3 s and a peak of at most 2x the file size. The server's CPU
# time (user + system) until then is shown too: on a machine shared with
# other work it says more than the wall time.
#
# Usage: bench/wiki/load.sh [target MB, default 200] [runs, default 3]
# Needs: python3, curl, and a build in build/ (BIN=path/to/lorewell-server to override).
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/wiki/common.sh
MB=${1:-200}
RUNS=${2:-3}
wiki_work wikiload "$MB"

secs=() peaks=() cpus=()
for _ in $(seq 1 "$RUNS"); do
  timed_start
  got=$(served_pages)
  [[ $got == "$pages" ]] || { echo "bench: server holds $got pages, the file $pages" >&2; exit 1; }
  peaks+=($(awk '/^VmHWM:/ {print $2}' "/proc/$SERVER_PID/status"))  # kB
  cpus+=($(awk -v hz="$(getconf CLK_TCK)" '{print int(($14 + $15) * 1000 / hz)}' "/proc/$SERVER_PID/stat"))  # ms
  secs+=("$start_ms")
  stop_server
done

ms=$(median "${secs[@]}")
kb=$(median "${peaks[@]}")
cpu=$(median "${cpus[@]}")
awk -v b="$bytes" -v ms="$ms" -v kb="$kb" -v cpu="$cpu" -v p="$pages" -v all="${secs[*]} ms; cpu ${cpus[*]} ms; ${peaks[*]} kB" 'BEGIN {
  file = b / 1e6; peak = kb * 1024 / 1e6; ratio = peak / file
  printf "file %.1f MB (%d pages)  load %.2f s (cpu %.2f s)  peak %.1f MB  peak/file %.2f   [runs: %s]\n", file, p, ms / 1000, cpu / 1000, peak, ratio, all
  printf "RESULT wiki_load_seconds %.2f - - <=3 %s\n", ms / 1000, (ms <= 3000) ? "pass" : "FAIL"
  printf "RESULT wiki_load_peak_ratio %.2f - - <=2 %s\n", ratio, (ratio <= 2) ? "pass" : "FAIL"
}'
