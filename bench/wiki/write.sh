#!/usr/bin/env bash
# Writing a large wiki over HTTP: a generated wiki/wiki.json of 10,000 pages,
# then page writes (PUT /api/wiki/edit/{id}, each synced before its answer)
# timed one after another on a keep-alive connection, a batch of 100 pages
# (POST /api/wiki/edit), and the start-up time with the journal those writes
# left (the file, then every change replayed).
# Goals: a page write at most 20 ms median and 60 ms p99; a batch of 100 at
# most 1 s; start-up at most 1 s.
#
# Usage: bench/wiki/write.sh [writes, default 500] [pages, default 10000]
# Needs: python3, curl, and a build in build/ (BIN=path/to/lorewell-server to override).
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/wiki/common.sh
WRITES=${1:-500}
PAGES=${2:-10000}
wiki_work wikiwrite "$(mb_for_pages "$PAGES")"

start_server "$work/data"
python3 - "$PORT" "$WRITES" >"$work/times" <<'PY'
import http.client, json, sys, time
port, writes = int(sys.argv[1]), int(sys.argv[2])
conn = http.client.HTTPConnection("127.0.0.1", port)
lead = "改写后的导语，链到 [[Page-1]] 与 [[页面3]]。"
section = "\n\n## 一节\n\n" + "注意力机制将序列中的每个位置与其他位置关联起来。" * 40 + " **要点** 见 [[Page-2]]。"

def page(i):
    return {"title": "基准页面 %d" % i, "type": "concept", "tags": ["基准"], "related": ["Page-1"],
            "body": lead + section * 2}

def call(method, path, body):
    data = json.dumps(body, ensure_ascii=False).encode()
    t0 = time.perf_counter()
    conn.request(method, path, data, {"Content-Type": "application/json"})
    r = conn.getresponse()
    answer = r.read()
    dt = (time.perf_counter() - t0) * 1000
    if r.status != 200:
        sys.exit("bench: %s %s answered %d %s" % (method, path, r.status, answer[:200]))
    return dt

times = []
for i in range(writes):
    # Half the writes replace pages of the wiki, half create new ones.
    pid = ("Page-%d" % (i * 3 + 1)) if i % 2 else ("Bench-%d" % i)
    times.append(call("PUT", "/api/wiki/edit/" + pid, page(i)))
batch = [dict(page(i), id="Batch-%d" % i) for i in range(100)]
batch_ms = call("POST", "/api/wiki/edit", {"write": batch})
times.sort()
print(times[len(times) // 2], times[min(len(times) - 1, int(len(times) * 0.99))], batch_ms)
PY
read -r median p99 batch <"$work/times"
journal=$(stat -c %s "$work/data/wiki/wiki.json.journal" 2>/dev/null || echo 0)
stop_server

cat "$work/data/wiki/wiki.json" "$work/data/wiki/wiki.json.journal" >/dev/null 2>&1 || true  # into the page cache
timed_start
got=$(served_pages)
want=$((pages + (WRITES + 1) / 2 + 100))
[[ $got == "$want" ]] || { echo "bench: server holds $got pages after restart, expected $want" >&2; exit 1; }
stop_server

awk -v b="$bytes" -v p="$pages" -v n="$WRITES" -v med="$median" -v p99="$p99" -v batch="$batch" -v st="$start_ms" -v j="$journal" 'BEGIN {
  printf "wiki %.1f MB (%d pages), %d page writes: median %.2f ms, p99 %.2f ms; batch of 100 %.0f ms; start-up with a %.1f MB journal %d ms\n", b / 1e6, p, n, med, p99, batch, j / 1e6, st
  printf "RESULT wiki_write_median_ms %.2f - - <=20 %s\n", med, (med <= 20) ? "pass" : "FAIL"
  printf "RESULT wiki_write_p99_ms %.2f - - <=60 %s\n", p99, (p99 <= 60) ? "pass" : "FAIL"
  printf "RESULT wiki_batch100_ms %.0f - - <=1000 %s\n", batch, (batch <= 1000) ? "pass" : "FAIL"
  printf "RESULT wiki_write_startup_ms %d - - <=1000 %s\n", st, (st <= 1000) ? "pass" : "FAIL"
}'
