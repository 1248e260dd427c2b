#!/usr/bin/env bash
# Memory of stalled uploads: N clients each announce a large upload, send the
# multipart head and a little over 1 MiB of the file, then stop sending. The
# server's RSS before and after tells what one stalled upload holds, next to
# what it sent. Goal: at most 1.3x the bytes sent.
# Usage: bench/store/stalled.sh [N] [KiB of file sent each]
#   BIN=path/to/lorewell-server to override; CHUNKED=1 sends the body as one
#   chunk instead of under a Content-Length.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/store/common.sh
N=${1:-200}
KIB=${2:-1100}

work=$(mktemp -d /tmp/lorewell-bench-stalled.XXXXXX)
trap 'stop_server; rm -rf "$work"' EXIT
start_server "$work/data"
python3 - "$PORT" "$N" "$KIB" "$SERVER_PID" "${CHUNKED:-0}" <<'PY'
import socket, sys, time
port, n, kib, pid, chunked = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5] == "1"

def rss_kib():
    with open("/proc/%s/status" % pid) as f:
        return int(next(l.split()[1] for l in f if l.startswith("VmRSS:")))

b = "stalledBoundary"
body = ("--%s\r\nContent-Disposition: form-data; name=\"file\"; filename=\"s.bin\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n" % b).encode() + bytes(range(256)) * (kib * 4)
head = ("POST /api/files HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=%s\r\n%s\r\n\r\n"
        % (b, "Transfer-Encoding: chunked" if chunked else "Content-Length: 104857000")).encode()
if chunked:
    body = b"%x\r\n" % len(body) + body + b"\r\n"
before = rss_kib()
socks = []
for _ in range(n):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(head + body)
    socks.append(s)
# The server has read everything once its RSS stops moving.
last, still = -1, 0
while still < 4:
    time.sleep(0.5)
    now = rss_kib()
    still = still + 1 if abs(now - last) < 256 else 0
    last = now
sent = (len(head) + len(body)) * n
grown = (last - before) * 1024
print("%d stalled uploads, %d bytes sent on each (%.1f MB in all)" % (n, len(head) + len(body), sent / 1e6))
print("server VmRSS before %d KiB, after %d KiB: %.2f MB per upload, %.2fx what it sent"
      % (before, last, grown / n / 1e6, grown / sent))
x = grown / sent
print("RESULT store_stalled_upload_x %.2f - - <=1.3 %s" % (x, "pass" if x <= 1.3 else "FAIL"))
for s in socks:
    s.close()
PY
