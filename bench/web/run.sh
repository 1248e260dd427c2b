#!/usr/bin/env bash
# Upload timings of the front end in headless Chromium against the real
# server: 84 and 300 small files, and 20 files of 5-20 MB, each batch from
# the file picker until the list shows every file. Frames over 50 ms are
# counted in the page (long tasks and gaps between animation frames).
# Prints RESULT lines for bench/run-all.
#   bench/web/run.sh [build/bin/lorewell-server]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
bin="${1:-$root/build/bin/lorewell-server}"
[[ $bin == /* ]] || bin="$PWD/$bin"  # the browser side starts it from another directory
[[ -x $bin ]] || { echo "no server binary at $bin" >&2; exit 2; }
# The browser tests' node modules (playwright-core) drive the browser here too.
cd "$root/tests/browser"
stamp=node_modules/.lorewell-lock
if [[ ! -f "$stamp" ]] || ! cmp -s package-lock.json "$stamp"; then
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json "$stamp"
fi
LOREWELL_SERVER_BIN="$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")" node "$root/bench/web/upload.mjs"
