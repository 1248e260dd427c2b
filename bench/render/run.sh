#!/usr/bin/env bash
# Screenshot timing: the first page of a 50-page docx and the first slide of a
# 100-slide pptx, ours (median of RUNS) against LibreOffice's PNG conversion
# (median of LO_RUNS) in the same run, with peak memory. Wall time on a busy
# machine mostly measures waiting for a core, so CPU time (user + system) is
# shown beside it for both.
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

# timed RUNS CMD...: "wall-ms cpu-ms peak-KB" medians over RUNS runs.
timed() {
  local runs=$1
  shift
  local log
  log=$(mktemp)
  for _ in $(seq "$runs"); do
    /usr/bin/time -o "$log" -a -f '%e %U %S %M' "$@" >/dev/null 2>&1
  done
  local wall cpu peak
  wall=$(awk '{printf "%d\n", $1 * 1000}' "$log" | median)
  cpu=$(awk '{printf "%d\n", ($2 + $3) * 1000}' "$log" | median)
  peak=$(awk '{print $4}' "$log" | median)
  rm -f "$log"
  echo "$wall $cpu $peak"
}

printf '%-22s %9s %9s %9s %9s %11s %9s %9s\n' file "ours ms" "ours cpu" "LO ms" "LO cpu" "ours peak" "x wall" "x cpu"
for f in "$DOCS/bench-50pages.docx" "$DOCS/bench-100slides.pptx"; do
  name=$(basename "$f")
  read -r ow oc op < <(timed "$RUNS" "$SCX" view "$f" screenshot -o "$OUT/$name.ours.png")
  read -r lw lc _ < <(timed "$LO_RUNS" soffice "-env:UserInstallation=file://$LO_PROFILE" --headless --convert-to png --outdir "$OUT" "$f")
  printf '%-22s %9s %9s %9s %9s %8s KB %8.1fx %8.1fx\n' "$name" "$ow" "$oc" "$lw" "$lc" "$op" \
    "$(echo "$lw / $ow" | bc -l)" "$(echo "$lc / ($oc + 1)" | bc -l)"
done
echo "machine load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
