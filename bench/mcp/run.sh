#!/usr/bin/env bash
# The agent interface under load, on this machine:
#   read_page and search_wiki through /mcp on a 10,000-page wiki, 16 sessions
#     at once: p99 of each at most 2 ms (searches for words that every page
#     holds, and searches that name a page);
#   read_source of the 3 MB benchmark docx (first reading, not cached) within
#     1.3x of the document tool's own `view FILE markdown` time;
#   100 sessions held at once, each with its event stream open: server RSS
#     under 100 MB (on the seed wiki, so the figure is the sessions' own).
# Prints RESULT lines (bench/run-all).
#
# Usage: bench/mcp/run.sh [calls per session, default 400]
# Needs: node (the 100 sessions), curl, python3, a build in build/.
set -euo pipefail
cd "$(dirname "$0")/../.."
here=bench/mcp
CALLS=${1:-400}
SERVER=build/bin/lorewell-server
TOOL=build/bin/scrivolex
[[ -x $SERVER && -x $TOOL ]] || { echo "bench: build lorewell-server and scrivolex first" >&2; exit 1; }

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
WORK=$(mktemp -d)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

start() {  # DATA_DIR -> sets PORT, SERVER_PID
  PORT=$(free_port)
  PATH="$PWD/build/bin:$PATH" "$SERVER" -port "$PORT" -dir "$1" >"$1.log" 2>&1 &
  SERVER_PID=$!
  PIDS+=("$SERVER_PID")
  for _ in $(seq 1 600); do
    curl -fsS -o /dev/null "http://127.0.0.1:$PORT/api/wiki/stats" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "bench: server did not answer" >&2
  exit 1
}
result() {  # NAME OURS ANCHOR RATIO GOAL PASS
  echo "RESULT $*"
}

# ---- read_page and search_wiki on 10,000 pages, 16 sessions ----
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target mcp_load_bench >/dev/null
LOAD=build/bin/mcp_load_bench
mkdir -p "$WORK/big/wiki"
pages=$(python3 bench/wiki/gen_wiki.py "$WORK/big/wiki/wiki.json" 68)
start "$WORK/big"
base="http://127.0.0.1:$PORT"
# The search index is built at the first search; wait for it before timing.
"$LOAD" "$base" 1 2 "$pages" >/dev/null
for _ in $(seq 1 600); do
  n=$(curl -fsS "$base/api/wiki/search?q=MoE&limit=1" | python3 -c 'import json,sys; print(json.load(sys.stdin)["data"]["total"])')
  [[ $n -ge $pages ]] && break  # every generated page has the tag MoE
  sleep 1
done
"$LOAD" "$base" 16 40 "$pages" >/dev/null  # warm-up
field() { python3 -c "import json,sys; d=json.loads(sys.argv[1]); print('%.3f' % eval('d' + sys.argv[2]))" "$1" "$2"; }
# Back to back: each session calls again at once after its answer, so the
# figure is what a queue of 16 makes of the two cores; the load generator
# shares them (its CPU per call is printed).
stats=$("$LOAD" "$base" 16 "$CALLS" "$pages" "$SERVER_PID")
echo "latency (ms), back to back: $stats"
echo "load average: $(cut -d' ' -f1 /proc/loadavg) on $(nproc) cores"
# Paced: every session calls every N ms from its own random offset, all 16
# busy together without the machine being saturated (800, 320 and 160 calls
# a second in all).
declare -A paced
for pace in 20 50 100; do
  paced[$pace]=$(PACE_MS=$pace "$LOAD" "$base" 16 "$CALLS" "$pages" "$SERVER_PID")
  echo "latency (ms), each session calling every $pace ms: ${paced[$pace]}"
done
for kind in read_page search_wiki; do
  alone=$("$LOAD" "$base" 16 200 "$pages" "$SERVER_PID" "$kind")
  echo "$kind alone, back to back: $alone"
  p99=$(field "$alone" "['$kind']['p99']")
  ok=$(python3 -c "print('pass' if $p99 <= 2.0 else 'FAIL')")
  result "mcp_${kind}_p99_ms_16_sessions_10k_pages_alone" "$p99" - - "<=2" "$ok"
done
# Searches that name a page (its ID, as an agent looks a page up before it
# writes): a few pages match, where each of the eight words above is in
# every generated page, so that a search scores all 10,000.
python3 -c "
import random, sys
r = random.Random(5)
for _ in range(3000):
    i = r.randrange($pages)
    print(('页面' if i % 3 == 0 else 'Page-') + str(i))
" >"$WORK/names.txt"
declare -A named
named[b2b]=$(QUERIES="$WORK/names.txt" "$LOAD" "$base" 16 "$CALLS" "$pages" "$SERVER_PID" search_wiki)
echo "search_wiki naming a page, back to back: ${named[b2b]}"
named[20]=$(QUERIES="$WORK/names.txt" PACE_MS=20 "$LOAD" "$base" 16 "$CALLS" "$pages" "$SERVER_PID" search_wiki)
echo "search_wiki naming a page, each session calling every 20 ms: ${named[20]}"
for form in b2b 20; do
  p99=$(field "${named[$form]}" "['search_wiki']['p99']")
  ok=$(python3 -c "print('pass' if $p99 <= 2.0 else 'FAIL')")
  suffix=$([[ $form == 20 ]] && echo _paced_20ms || true)
  result "mcp_search_wiki_p99_ms_16_sessions_10k_pages_by_name$suffix" "$p99" - - "<=2" "$ok"
done
for kind in read_page search_wiki; do
  p99=$(field "$stats" "['$kind']['p99']")
  ok=$(python3 -c "print('pass' if $p99 <= 2.0 else 'FAIL')")
  result "mcp_${kind}_p99_ms_16_sessions_10k_pages" "$p99" - - "<=2" "$ok"
  for pace in 20 50 100; do
    p99=$(field "${paced[$pace]}" "['$kind']['p99']")
    ok=$(python3 -c "print('pass' if $p99 <= 2.0 else 'FAIL')")
    result "mcp_${kind}_p99_ms_16_sessions_10k_pages_paced_${pace}ms" "$p99" - - "<=2" "$ok"
  done
done
kill "$SERVER_PID"; wait "$SERVER_PID" 2>/dev/null || true

# ---- read_source of the 3 MB docx against the tool's own Markdown view ----
docs="$WORK/docs"
mkdir -p "$docs"
python3 bench/scrivolex/gen.py "$docs" >/dev/null
docx="$docs/bench.docx"
mkdir -p "$WORK/small"
start "$WORK/small"
base="http://127.0.0.1:$PORT"
# CPU is counted in clock ticks (10 ms): ten reads keep the rounding under 1 %.
RUNS=10
for i in $(seq 1 $RUNS); do
  cp "$docx" "$docs/bench-$i.docx"
  curl -fsS -o /dev/null -F "file=@$docs/bench-$i.docx" "$base/api/files"
done
sid=$(curl -fsS -D - -o /dev/null -H 'content-type: application/json' -H 'accept: application/json' "$base/mcp" \
  -d '{"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}}' |
  awk 'tolower($1)=="mcp-session-id:" {print $2}' | tr -d '\r')
# Wall time on a shared machine mostly measures the others' load, so CPU time
# (the server's own and its children's, from /proc; the tool's from time(1))
# is what the goal is judged on; wall times are printed beside it.
tick=$(getconf CLK_TCK)
cpu_of() { awk '{print $14 + $15 + $16 + $17}' "/proc/$1/stat"; }
mcp_wall=0 tool_wall=0 mcp_cpu=0 tool_cpu=0
for i in $(seq 1 $RUNS); do
  c0=$(cpu_of "$SERVER_PID")
  t=$(curl -fsS -o "$WORK/read.json" -w '%{time_total}' -H 'content-type: application/json' -H 'accept: application/json' \
    -H "mcp-session-id: $sid" "$base/mcp" \
    -d "{\"jsonrpc\":\"2.0\",\"id\":$i,\"method\":\"tools/call\",\"params\":{\"name\":\"read_source\",\"arguments\":{\"name\":\"bench-$i.docx\",\"max_chars\":200000}}}")
  c1=$(cpu_of "$SERVER_PID")
  grep -q '"isError":false' "$WORK/read.json" || { echo "bench: read_source failed: $(head -c 300 "$WORK/read.json")" >&2; exit 1; }
  mcp_wall=$(python3 -c "print($mcp_wall + $t)")
  mcp_cpu=$(python3 -c "print($mcp_cpu + ($c1 - $c0) / $tick)")
  s=$(date +%s%N)
  u=$( { /usr/bin/time -f "%U %S" "$TOOL" view "$docx" markdown >/dev/null; } 2>&1 | tail -1)
  e=$(date +%s%N)
  tool_wall=$(python3 -c "print($tool_wall + ($e - $s) / 1e9)")
  tool_cpu=$(python3 -c "print($tool_cpu + sum(map(float, '$u'.split())))")
done
view=$(python3 -c 'import json; print(json.load(open("'"$WORK/read.json"'"))["result"]["structuredContent"]["view"])')
mean() { python3 -c "print('%.3f' % ($1 / $RUNS))"; }
echo "read_source ($view view): CPU $(mean "$mcp_cpu")s, wall $(mean "$mcp_wall")s;" \
  "scrivolex view markdown: CPU $(mean "$tool_cpu")s, wall $(mean "$tool_wall")s"
ratio=$(python3 -c "print('%.2f' % ($mcp_cpu / $tool_cpu))")
ok=$(python3 -c "print('pass' if $ratio <= 1.3 else 'FAIL')")
result mcp_read_source_3mb_docx_cpu_s "$(mean "$mcp_cpu")" "$(mean "$tool_cpu")" "$ratio" "<=1.3x" "$ok"
wratio=$(python3 -c "print('%.2f' % ($mcp_wall / $tool_wall))")
ok=$(python3 -c "print('pass' if $wratio <= 1.3 else 'FAIL')")
result mcp_read_source_3mb_docx_wall_s "$(mean "$mcp_wall")" "$(mean "$tool_wall")" "$wratio" "<=1.3x" "$ok"

# ---- 100 sessions held, each with its event stream ----
# A server of its own: the one above keeps the Markdown it read (up to 64 MB).
kill "$SERVER_PID"; wait "$SERVER_PID" 2>/dev/null || true
mkdir -p "$WORK/held"
start "$WORK/held"
base="http://127.0.0.1:$PORT"
coproc HOLD { node "$here/sessions.mjs" "$base" 100; }
PIDS+=("$HOLD_PID")
read -r line <&"${HOLD[0]}"
[[ $line == ready ]] || { echo "bench: sessions did not open: $line" >&2; exit 1; }
sleep 1
rss_kb=$(awk '/^VmRSS/ {print $2}' "/proc/$SERVER_PID/status")
threads=$(awk '/^Threads/ {print $2}' "/proc/$SERVER_PID/status")
exec {HOLD[1]}>&-
rss_mb=$(python3 -c "print('%.1f' % ($rss_kb / 1024))")
echo "100 sessions with streams: RSS ${rss_mb} MB, ${threads} threads"
ok=$(python3 -c "print('pass' if $rss_mb < 100 else 'FAIL')")
result mcp_100_sessions_rss_mb "$rss_mb" - - "<100" "$ok"
