#!/usr/bin/env bash
# Wiki full-text search on a generated wiki (default 10,000 pages of about
# 5 KB of Chinese and English each, five links a page), through the component
# itself (threads calling it, no HTTP): index build, start-up over the index
# already on disk, peak memory, latency p50/p99 with 8 concurrent clients.
# The anchor is SQLite FTS5 with its trigram tokenizer on the same pages and
# queries (the comparison that chose the library; SEARCH_ANCHOR=0 skips it).
# Goals: a search in <= 5 ms p99 with 8 clients; start-up <= 1000 ms.
#
# Usage: bench/wiki/search.sh [PAGES] [QUERIES_PER_CLIENT]
set -euo pipefail
cd "$(dirname "$0")/../.."
PAGES=${1:-10000}
PER_CLIENT=${2:-500}

cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j2 --target wiki_search_bench >/dev/null
BIN=build/bin/wiki_search_bench

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

echo "== xapian (WikiSearch), $PAGES pages, 8 clients"
"$BIN" xapian "$WORK/x" "$PAGES" 8 "$PER_CLIENT" | tee "$WORK/x8.txt"
# The index is built now: this run is a restart, and one client shows a search's own cost.
echo "== xapian, restart, 1 client"
"$BIN" xapian "$WORK/x" "$PAGES" 1 "$PER_CLIENT" | tee "$WORK/x1.txt"
if [[ ${SEARCH_ANCHOR:-1} != 0 ]]; then
  echo "== fts5 trigram, $PAGES pages, 8 clients"
  "$BIN" fts5 "$WORK/f" "$PAGES" 8 "$PER_CLIENT" | tee "$WORK/f8.txt"
fi

val() { awk -v k="$2" '$1 == k { print $2 }' "$1" 2>/dev/null || true; }
ours=$(val "$WORK/x8.txt" search_p99_ms)
anchor=$(val "$WORK/f8.txt" search_p99_ms)
startup=$(val "$WORK/x1.txt" startup_ms)
verdict() { awk -v v="$1" -v g="$2" 'BEGIN { print (v != "" && v <= g) ? "pass" : "FAIL" }'; }
ratio() { [[ -n $2 ]] && awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }' || echo -; }

echo
printf '%-28s %12s %12s\n' figure xapian fts5
for k in build_ms build_peak_rss_mb index_mb startup_ms search_p50_ms search_p99_ms search_cpu_p50_ms search_cpu_p99_ms search_empty_pct peak_rss_mb update_ms; do
  printf '%-28s %12s %12s\n' "$k" "$(val "$WORK/x8.txt" "$k")" "$(val "$WORK/f8.txt" "$k")"
done
printf '%-28s %12s\n' "search_p99_ms (1 client)" "$(val "$WORK/x1.txt" search_p99_ms)"
echo "RESULT wiki_search_p99_ms_8clients $ours ${anchor:--} $(ratio "$ours" "$anchor") <=5 $(verdict "$ours" 5)"
echo "RESULT wiki_search_startup_ms $startup - - <=1000 $(verdict "$startup" 1000)"
