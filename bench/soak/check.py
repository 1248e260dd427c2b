#!/usr/bin/env python3
"""Checks a finished soak run. Usage: check.py WORK_DIR PORT DURATION_SECONDS

Reads the wrk ledgers, the server's final listing and log, and the sampler's
files; prints what it found and a RESULT line; exits 1 when a check fails."""
import glob
import json
import os
import sys
import urllib.request

work, port, duration = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
data = os.path.join(work, "data")
failures = []


def fail(msg):
    failures.append(msg)


def get(path):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=120) as r:
        return r.status, json.loads(r.read())


# ---- The ledgers: what was sent and how it was answered.
sent = {"upload": set(), "delete": set(), "compile": 0}
ok_up, ok_del = set(), set()
statuses, answered = {}, {"compile": 0}
nonempty_compiles = 0
unread_compiles = 0  # answered 200, but the count was not found in the body
for path in glob.glob(os.path.join(work, "ledger", "ledger-*.txt")):
    for line in open(path, encoding="utf-8", errors="replace"):
        parts = line.split()
        if not parts:
            continue
        if parts[0] == "sent":
            if parts[1] == "compile":
                sent["compile"] += 1
            else:
                sent[parts[1]].add(parts[2])
            continue
        kind, status = parts[0], int(parts[1])
        statuses[(kind, status)] = statuses.get((kind, status), 0) + 1
        if status != 200:
            continue
        if kind == "upload":
            ok_up.add(parts[2])
        elif kind == "delete":
            ok_del.add(parts[2])
        elif kind == "compile":
            answered["compile"] += 1
            if len(parts) > 2 and parts[2].isdigit():
                nonempty_compiles += int(parts[2]) > 0
            else:
                unread_compiles += 1
total = sum(statuses.values())
print(f"answers: {total} in {duration:.0f} s ({total / duration:.0f}/s)")
for (kind, status), n in sorted(statuses.items()):
    print(f"  {kind:8} {status}: {n}")
    if status != 200:
        fail(f"{n} {kind} requests answered {status}")
# Uploads or deletes sent but never answered were cut off when wrk stopped.
all_answered = set()
for path in glob.glob(os.path.join(work, "ledger", "ledger-*.txt")):
    for line in open(path, encoding="utf-8", errors="replace"):
        p = line.split()
        if len(p) >= 3 and p[0] in ("upload", "delete"):
            all_answered.add((p[0], p[2]))
cut_up = {n for n in sent["upload"] if ("upload", n) not in all_answered}
cut_del = {n for n in sent["delete"] if ("delete", n) not in all_answered}
cut_compiles = sent["compile"] - answered["compile"] - sum(
    n for (k, s), n in statuses.items() if k == "compile" and s != 200)
print(f"uploads ok {len(ok_up)}, deletes ok {len(ok_del)}, compiles ok {answered['compile']} "
      f"({nonempty_compiles} non-empty); cut off at the end: {len(cut_up)} uploads, {len(cut_del)} deletes, "
      f"{cut_compiles} compiles")

# ---- Nothing lost: the final listing against the ledger.
status, body = get("/api/files")
listed = {f["name"] for f in (body["data"]["files"] or [])}
lost = {n for n in ok_up if n not in listed and n not in ok_del and n not in cut_del}
if lost:
    fail(f"{len(lost)} uploads answered 200 are neither listed nor deleted: {sorted(lost)[:5]}")
back = listed & ok_del
if back:
    fail(f"{len(back)} files deleted with 200 are listed again: {sorted(back)[:5]}")
stray = listed - ok_up - cut_up
if stray:
    fail(f"{len(stray)} listed files were never uploaded: {sorted(stray)[:5]}")
print(f"listed at the end: {len(listed)}")

# ---- The log: one entry per successful add, delete and non-empty compile.
adds, dels, compiles = {}, {}, 0
with open(os.path.join(data, "log.md"), encoding="utf-8") as f:
    for line in f:
        line = line.strip()
        if not line.startswith("{"):
            continue
        try:
            e = json.loads(line)
        except ValueError:
            fail(f"log line is not JSON: {line[:80]}")
            continue
        name = e["act"].rsplit("</span> ", 1)[-1]
        if e["type"] == "add":
            adds[name] = adds.get(name, 0) + 1
        elif e["type"] == "del":
            dels[name] = dels.get(name, 0) + 1
        elif e["type"] == "compile":
            compiles += 1
for kind, logged, ok, cut in (("add", adds, ok_up, cut_up), ("del", dels, ok_del, cut_del)):
    missing = [n for n in ok if logged.get(n, 0) != 1]
    if missing:
        fail(f"{len(missing)} successful {kind}s without exactly one log entry: {missing[:5]}")
    extra = [n for n in logged if n not in ok and n not in cut]
    if extra:
        fail(f"{len(extra)} {kind} log entries without a matching request: {extra[:5]}")
if not (nonempty_compiles <= compiles <= nonempty_compiles + unread_compiles + max(cut_compiles, 0)):
    fail(f"{compiles} compile log entries for {nonempty_compiles} non-empty compiles "
         f"({unread_compiles} unread, {cut_compiles} cut off)")
if unread_compiles:
    print(f"note: {unread_compiles} compile answers whose count wrk's script could not read")
print(f"log: {sum(adds.values())} add, {sum(dels.values())} del, {compiles} compile entries")

# ---- The digest cache was valid JSON at every look.
bad = open(os.path.join(work, "cache-bad.txt")).read().splitlines()
checks = open(os.path.join(work, "cache-checks.txt")).read().strip() or "0"
if bad:
    fail(f"digest cache unreadable at {len(bad)} of {checks} looks: {bad[:3]}")
try:
    json.load(open(os.path.join(data, ".sha256cache.json")))
except (OSError, ValueError) as e:
    fail(f"final digest cache: {e}")
print(f"digest cache: {checks} looks, {len(bad)} bad")

# ---- Memory flat after warm-up: no sample after it above the one at its end by 10 %.
# Every answer to GET /api/logs holds the whole log, which grows by design; the
# log's size at both ends is printed so that growth can be judged against it.
samples = [tuple(map(float, l.split())) for l in open(os.path.join(work, "rss.txt"))]
warm = max(10.0, duration * 0.25)
base = [(kb, log) for t, kb, log in samples if t <= warm]
after = [(kb, log) for t, kb, log in samples if t > warm]
growth = 0.0
if base and after:
    base_kb, base_log = base[-1]
    peak_kb = max(kb for kb, _ in after)
    end_kb, end_log = after[-1]
    growth = (peak_kb - base_kb) / base_kb * 100
    print(f"memory: {base_kb / 1024:.1f} MiB at {warm:.0f} s, peak after {peak_kb / 1024:.1f} MiB, "
          f"end {end_kb / 1024:.1f} MiB: {growth:+.1f} % (log {base_log / 1024:.0f} KiB -> {end_log / 1024:.0f} KiB)")
    if growth > 10:
        fail(f"memory grew {growth:.1f} % after warm-up")
else:
    fail("too few memory samples")

ok = not failures
for f in failures:
    print("FAIL:", f)
print(f"RESULT soak_memory_growth_pct {growth:.1f} - - <=10%,no-loss,no-bad-status {'pass' if ok else 'FAIL'}")
sys.exit(0 if ok else 1)
