#!/usr/bin/env bash
# Screenshot timing: the first page of a 50-page docx and the first slide of a
# 100-slide pptx, ours (median of RUNS) against LibreOffice's PNG conversion
# (median of LO_RUNS) in the same run, with peak memory.
# Usage: bench/render/run.sh   (RUNS=15 LO_RUNS=3 to change the counts)
set -euo pipefail
source "$(dirname "$0")/common.sh"
RUNS="${RUNS:-15}"
LO_RUNS="${LO_RUNS:-3}"
need_libreoffice
DOCS="$OUT/docs"
mkdir -p "$DOCS"
python3 "$ROOT/bench/render/make_docs.py" "$DOCS"

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

printf '%-22s %10s %10s %12s %8s\n' file "ours ms" "LO ms" "ours peak" speedup
for f in "$DOCS/bench-50pages.docx" "$DOCS/bench-100slides.pptx"; do
  name=$(basename "$f")
  ours=$(for _ in $(seq "$RUNS"); do
    t0=$(now_ms); "$SCX" view "$f" screenshot -o "$OUT/$name.ours.png"; t1=$(now_ms); echo $((t1 - t0))
  done | median)
  peak=$( { /usr/bin/time -f '%M' "$SCX" view "$f" screenshot -o "$OUT/$name.ours.png"; } 2>&1 | tail -1)
  lo=$(for _ in $(seq "$LO_RUNS"); do
    t0=$(now_ms); lo_png "$f" "$OUT"; t1=$(now_ms); echo $((t1 - t0))
  done | median)
  printf '%-22s %10s %10s %9s KB %7.1fx\n' "$name" "$ours" "$lo" "$peak" "$(echo "$lo / $ours" | bc -l)"
done
echo "machine load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
