#!/usr/bin/env bash
# The agent interface driven by the official MCP client against the real
# server. Builds nothing: takes the lorewell-server binary (the document tool
# is looked for beside it).
#   tests/mcp/run.sh build/bin/lorewell-server
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
if [[ $# -lt 1 || ! -x "$1" ]]; then
  echo "usage: $0 PATH/TO/lorewell-server" >&2
  exit 2
fi
export LOREWELL_SERVER_BIN="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  LOREWELL_DEPS_BROWSER=1 bash "$root/scripts/deps.sh"
fi

cd "$here"
# npm ci only when the lock file changed since the last install.
stamp=node_modules/.lorewell-lock
if [[ ! -f "$stamp" ]] || ! cmp -s package-lock.json "$stamp"; then
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json "$stamp"
fi

node --test --test-concurrency=1 ./*.test.mjs
