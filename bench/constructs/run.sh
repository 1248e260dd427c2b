#!/usr/bin/env bash
# The construct table: `scrivolex view FILE markdown` against pandoc -t gfm,
# mammoth's Markdown, markitdown-js and LibreOffice, in one run. Token recall
# against LibreOffice's text over tests/corpus/, and one row per construct
# judged from a probe document (rules in bench/constructs/judge.py).
# Writes bench/out/constructs/constructs.md and prints it with RESULT lines.
# Goal: every construct ✓ for us, where no peer has them all.
# Usage: bench/constructs/run.sh
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
tool="$root/build/bin/scrivolex"
[[ -x $tool ]] || { echo "build first: $tool missing" >&2; exit 1; }
for c in pandoc soffice node npm python3; do
  command -v "$c" >/dev/null || { echo "missing $c: run scripts/deps.sh --bench" >&2; exit 1; }
done
# The peers from npm, at the versions of the lock file (only here, never at build or test time).
# Not `npm ci`: it refuses a lock without the Windows-only optional part of
# markitdown-js's exiftool dependency, which not every registry mirror holds;
# `npm install --no-save` follows the lock all the same.
if [[ ! -d $here/node_modules/markitdown-js || ! -d $here/node_modules/mammoth ]]; then
  (cd "$here" && npm install --no-save --no-audit --no-fund >/dev/null)
fi
out="$root/bench/out/constructs"
mkdir -p "$out"
cd "$here" && python3 table.py "$tool" "$out"
