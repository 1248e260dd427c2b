# Shared by the wiki benchmarks: the store benchmarks' helpers, and a work
# directory holding a generated wiki/wiki.json of about MB megabytes.
# After wiki_work NAME MB: $work (removed at exit, with the server stopped),
# $pages (the page count), $bytes (the file's size); the file is in the page cache.
source bench/store/common.sh
[[ -x $BIN ]] || { echo "bench: build $BIN first" >&2; exit 1; }

wiki_work() {
  work=$(mktemp -d "/tmp/lorewell-bench-$1.XXXXXX")
  trap 'stop_server; rm -rf "$work"' EXIT
  mkdir -p "$work/data/wiki"
  pages=$(python3 bench/wiki/gen_wiki.py "$work/data/wiki/wiki.json" "$2")
  bytes=$(stat -c %s "$work/data/wiki/wiki.json")
  cat "$work/data/wiki/wiki.json" >/dev/null
}

# gen_wiki.py writes about 6.8 kB per page.
mb_for_pages() { awk -v p="$1" 'BEGIN {print p * 6800 / 1e6}'; }

# Starts the server on $work/data and waits for its first answer: sets PORT,
# SERVER_PID and start_ms (from the start to that answer).
timed_start() {
  PORT=$(free_port)
  local t0
  t0=$(now_ns)
  "$BIN" -port "$PORT" -dir "$work/data" >"$work/server.out" 2>&1 &
  SERVER_PID=$!
  until curl -s -o /dev/null "http://127.0.0.1:$PORT/api/wiki/stats"; do
    kill -0 "$SERVER_PID" 2>/dev/null || { cat "$work/server.out" >&2; exit 1; }
    sleep 0.01
  done
  start_ms=$(( ($(now_ns) - t0) / 1000000 ))
}

# The pages the running server holds (the file's, not the seed's: a file that
# failed to decode would start fast).
served_pages() {
  curl -s "http://127.0.0.1:$PORT/api/wiki/stats" | python3 -c 'import json,sys; print(json.load(sys.stdin)["data"]["pages"])'
}

