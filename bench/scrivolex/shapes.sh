#!/usr/bin/env bash
# `scrivolex view FILE text` on Word documents of the shapes real documents take
# (bench/scrivolex/shapes.py: sections, headings, small tables, long lists, many
# runs, footnotes), against the floor `unzip -p FILE > /dev/null` that only
# inflates the parts. Cost that grows per element rather than per byte shows
# here and not on the one large benchmark document. Goal: within 2.5x the floor.
# Usage: bench/scrivolex/shapes.sh [RUNS]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
runs="${1:-10}"
tool="$root/build/bin/scrivolex"
[[ -x $tool ]] || { echo "build first: $tool missing" >&2; exit 1; }
out="$root/build/bench-shapes"
mkdir -p "$out"
[[ -f "$out/shape-footnotes.docx" ]] || (cd "$here" && python3 shapes.py "$out")

# Mean CPU seconds (user + system) of a command through a shell: on a busy
# machine the wall clock measures the neighbours, the CPU time still the work.
mean() {
  hyperfine --warmup 2 --runs "$runs" --export-json "$out/h.json" "$1" >/dev/null 2>&1
  python3 -c "import json;r=json.load(open('$out/h.json'))['results'][0];print('%.4f' % (r['user'] + r['system']))"
}

printf '%-12s %10s %12s %12s %8s\n' shape size unzip_cpu_s text_cpu_s ratio
for f in "$out"/shape-*.docx; do
  name=$(basename "$f" .docx); name=${name#shape-}
  floor=$(mean "unzip -p $f > /dev/null")
  ours=$(mean "$tool view $f text > /dev/null")
  ratio=$(python3 -c "print('%.2f' % ($ours / $floor))")
  printf '%-12s %10s %12s %12s %8s\n' "$name" "$(stat -c %s "$f")" "$floor" "$ours" "${ratio}x"
  verdict=$(python3 -c "print('pass' if $ours / $floor <= 2.5 else 'FAIL')")
  echo "RESULT scrivolex_shape_${name}_text_cpu_s $ours $floor $ratio <=2.50x $verdict"
done
echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
