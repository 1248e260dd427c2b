#!/usr/bin/env bash
# Peak memory of a screenshot against the document's length: the first and a
# middle page of 50-, 200- and 1000-page .docx files (median of RUNS runs), with
# the size of the main part. The first page's peak should not grow with the
# document; the middle page's time grows (every page before it is laid out)
# but its memory should not.
# Usage: bench/render/memory.sh   (RUNS=5 to change the count)
set -euo pipefail
source "$(dirname "$0")/common.sh"
RUNS="${RUNS:-5}"
DOCS="$OUT/docs"
mkdir -p "$DOCS"
python3 "$ROOT/bench/render/make_docs.py" "$DOCS" 50 200 1000

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

printf '%-22s %12s %6s %10s %10s %10s\n' file "document.xml" page "peak KB" "wall ms" "cpu ms"
for n in 50 200 1000; do
  f="$DOCS/bench-${n}pages.docx"
  xml=$(unzip -l "$f" word/document.xml | awk 'NR==4 {print $1}')
  for page in 1 $((n / 2)); do
    log=$(mktemp)
    for _ in $(seq "$RUNS"); do
      /usr/bin/time -o "$log" -a -f '%e %U %S %M' "$SCX" view "$f" screenshot --page "$page" -o "$OUT/mem.png" >/dev/null 2>&1
    done
    peak=$(awk '{print $4}' "$log" | median)
    wall=$(awk '{printf "%d\n", $1 * 1000}' "$log" | median)
    cpu=$(awk '{printf "%d\n", ($2 + $3) * 1000}' "$log" | median)
    rm -f "$log"
    printf '%-22s %12s %6s %10s %10s %10s\n' "$(basename "$f")" "$xml" "$page" "$peak" "$wall" "$cpu"
  done
done
echo "machine load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
