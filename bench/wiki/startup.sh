#!/usr/bin/env bash
# Start-up with a 10,000-page wiki (bench/wiki/gen_wiki.py, about 68 MB):
# the time from start until the server answers, and its CPU time (user +
# system) until then. The wall time is the goal; on a machine shared with
# other work it stretches with the load, so the CPU time is printed beside it
# as the figure that says what the server itself costs.
# Goal: at most 1 s.
#
# Usage: bench/wiki/startup.sh [pages, default 10000] [runs, default 5]
# Needs: python3, curl, and a build in build/ (BIN=path/to/lorewell-server to override).
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/wiki/common.sh
PAGES=${1:-10000}
RUNS=${2:-5}
wiki_work wikistart "$(mb_for_pages "$PAGES")"

walls=() cpus=()
for _ in $(seq 1 "$RUNS"); do
  timed_start
  cpus+=($(awk -v hz="$(getconf CLK_TCK)" '{print int(($14 + $15) * 1000 / hz)}' "/proc/$SERVER_PID/stat"))
  got=$(served_pages)
  [[ $got == "$pages" ]] || { echo "bench: server holds $got pages, the file $pages" >&2; exit 1; }
  walls+=("$start_ms")
  stop_server
done

wall=$(median "${walls[@]}")
cpu=$(median "${cpus[@]}")
load=$(cut -d' ' -f1 /proc/loadavg)
echo "$pages pages: start-up ${wall} ms (cpu ${cpu} ms; load average ${load})   [runs: ${walls[*]} ms; cpu ${cpus[*]} ms]"
echo "RESULT wiki_startup_10k_ms $wall - - <=1000 $( ((wall <= 1000)) && echo pass || echo FAIL)"
echo "RESULT wiki_startup_10k_cpu_ms $cpu - - <=1000 $( ((cpu <= 1000)) && echo pass || echo FAIL)"
