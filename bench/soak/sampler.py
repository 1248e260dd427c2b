#!/usr/bin/env python3
"""Samples the server while the soak runs: its resident memory and the size of
its operation log once a second, and whether the digest cache file parses as JSON, five times a second.
Usage: sampler.py PID DATA_DIR OUT_DIR  (runs until killed or the PID exits)"""
import json
import os
import signal
import sys
import time

pid, data, out = int(sys.argv[1]), sys.argv[2], sys.argv[3]
cache = os.path.join(data, ".sha256cache.json")
rss = open(os.path.join(out, "rss.txt"), "w", buffering=1)
bad = open(os.path.join(out, "cache-bad.txt"), "w", buffering=1)
checks = 0
stop = False
signal.signal(signal.SIGTERM, lambda *_: globals().__setitem__("stop", True))
start = time.monotonic()
next_rss = 0.0
while not stop:
    now = time.monotonic() - start
    if now >= next_rss:
        try:
            with open(f"/proc/{pid}/status") as f:
                kb = next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
            try:
                log_bytes = os.path.getsize(os.path.join(data, "log.md"))
            except OSError:
                log_bytes = 0
            rss.write(f"{now:.1f} {kb} {log_bytes}\n")
        except (OSError, StopIteration):
            break
        next_rss += 1.0
    try:
        with open(cache, "rb") as f:
            text = f.read()
        checks += 1
        try:
            if not isinstance(json.loads(text), dict):
                raise ValueError("not an object")
        except ValueError as e:
            bad.write(f"{now:.1f} {e}\n")
    except FileNotFoundError:
        pass
    time.sleep(0.2)
with open(os.path.join(out, "cache-checks.txt"), "w") as f:
    f.write(f"{checks}\n")
