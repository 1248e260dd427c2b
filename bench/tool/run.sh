#!/usr/bin/env bash
# Per-run overhead of Scrivolex::execCommand against a bash loop starting the
# same tool double: 100 runs (one compile of 20 Office files) per round.
# Usage: bench/tool/run.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j2 --target tool_exec_bench >/dev/null
unset DOUBLE_CTL
exec ./build/bin/tool_exec_bench "$PWD/tests/fixtures/scrivolex-double" "${1:-7}"
