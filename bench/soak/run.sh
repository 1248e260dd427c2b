#!/usr/bin/env bash
# Load and soak: wrk drives a mix of wiki reads, listings, log reads, uploads,
# deletes and compiles on 64 connections (one per wrk thread, so answers pair
# with requests) for 60 s, while a sampler records the server's memory and
# checks the digest cache file. check.py then proves: no crash, no status but
# 200, memory flat after warm-up (within 10 %), every upload answered 200
# listed or deleted by an answered delete, one log entry per successful add,
# delete and non-empty compile, and the cache file valid JSON at every look.
#
# Usage: bench/soak/run.sh [seconds, default 60] (SOAK_CONNECTIONS, default 64)
# Needs: wrk, python3, curl (scripts/deps.sh) and a build in build/
# (cmake --build build --target lorewell-server scrivolex).
set -euo pipefail
cd "$(dirname "$0")/../.."
DURATION=${1:-60}
CONNS=${SOAK_CONNECTIONS:-64}
SERVER=build/bin/lorewell-server
[[ -x $SERVER ]] || { echo "soak: build $SERVER first" >&2; exit 1; }

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
WORK=$(mktemp -d)
SERVER_PID= SAMPLER_PID=
cleanup() {
  [[ -n $SAMPLER_PID ]] && kill "$SAMPLER_PID" 2>/dev/null || true
  [[ -n $SERVER_PID ]] && kill "$SERVER_PID" 2>/dev/null || true
  wait 2>/dev/null || true
  [[ ${SOAK_KEEP:-0} == 1 ]] && echo "soak: kept $WORK" || rm -rf "$WORK"
}
trap cleanup EXIT

# The server on a fresh data directory, with a home of its own so that it
# unpacks the tool it carries and compiles really parse.
mkdir -p "$WORK/data" "$WORK/home" "$WORK/tmp" "$WORK/ledger"
PORT=$(free_port)
HOME="$WORK/home" TMPDIR="$WORK/tmp" env ${SOAK_SERVER_ENV:-} "$SERVER" -port "$PORT" -dir "$WORK/data" >"$WORK/server.log" 2>&1 &
SERVER_PID=$!
for _ in $(seq 1 300); do
  curl -fsS -o /dev/null "http://127.0.0.1:$PORT/api/wiki/stats" 2>/dev/null && break
  sleep 0.1
done
PAGES=$(curl -fsS "http://127.0.0.1:$PORT/api/wiki/pages" |
  python3 -c 'import json,sys; print(",".join([p["id"] for p in json.load(sys.stdin)["data"]["pages"] if p["id"].isascii() and p["id"].replace("-","").replace("_","").isalnum()][:8]))')

# A small Word document, so that compiles run the tool.
python3 - "$WORK/soak.docx" <<'PY'
import sys, zipfile
W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
    z.writestr("_rels/.rels", '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>')
    z.writestr("word/document.xml", f'<?xml version="1.0"?><w:document xmlns:w="{W}"><w:body><w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr><w:r><w:t>Soak</w:t></w:r></w:p><w:p><w:r><w:t>A paragraph of the soak document.</w:t></w:r></w:p></w:body></w:document>')
PY

python3 bench/soak/sampler.py "$SERVER_PID" "$WORK/data" "$WORK" &
SAMPLER_PID=$!

echo "soak: $CONNS connections for $DURATION s on port $PORT"
SOAK_LEDGER="$WORK/ledger" SOAK_DOCX="$WORK/soak.docx" SOAK_PAGES="$PAGES" \
  wrk -t"$CONNS" -c"$CONNS" -d"${DURATION}s" --timeout 120s -s bench/soak/mix.lua "http://127.0.0.1:$PORT" |
  tee "$WORK/wrk.txt"

alive=1
kill -0 "$SERVER_PID" 2>/dev/null || alive=0
kill "$SAMPLER_PID" 2>/dev/null || true
wait "$SAMPLER_PID" 2>/dev/null || true
SAMPLER_PID=
if [[ $alive == 0 ]] || ! curl -fsS -o /dev/null "http://127.0.0.1:$PORT/api/wiki/stats"; then
  echo "FAIL: the server is gone"; tail -5 "$WORK/server.log"
  echo "RESULT soak_memory_growth_pct - - - <=10%,no-loss,no-bad-status FAIL"
  exit 1
fi
if grep -q "Socket errors" "$WORK/wrk.txt"; then
  echo "FAIL: wrk saw socket errors"
  echo "RESULT soak_memory_growth_pct - - - <=10%,no-loss,no-bad-status FAIL"
  exit 1
fi
python3 bench/soak/check.py "$WORK" "$PORT" "$DURATION"
