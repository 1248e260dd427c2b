#!/usr/bin/env bash
# Peak memory (max RSS, /usr/bin/time) and time of every scrivolex command on the
# hostile documents of hostile.py: a workbook of 6 million shared strings,
# a docx of 4,000 overlapping zip entries and a docx of 240 MB of XML.
# Prints one Markdown row per command and document: peak MB, seconds, exit status
# and the first error line. The documents are made once under bench/out/hostile.
#   bench/scrivolex/memory.sh [strings|overlap|huge ...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
out="$root/bench/out/hostile"
tool="${SCRIVOLEX:-$root/build/bin/scrivolex}"
[[ -x "$tool" ]] || { echo "build scrivolex first: cmake --build build --target scrivolex" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is needed (apt-get install time)" >&2; exit 1; }
mkdir -p "$out"

declare -A files=([strings]=strings.xlsx [overlap]=overlap.docx [huge]=huge.docx)
which=("$@"); ((${#which[@]})) || which=(strings overlap huge)
commands=("view text" "view text --json" "view outline" "view html" "view stats" "view issues"
          "get /" "query paragraph" "validate" "view screenshot -o $out/shot.png")

echo "| document | command | peak MB | seconds | exit | stderr |"
echo "|---|---|---|---|---|---|"
for w in "${which[@]}"; do
  f="$out/${files[$w]}"
  [[ -f "$f" ]] || python3 "$here/hostile.py" "$out" "$w"
  for c in "${commands[@]}"; do
    read -r -a words <<<"$c"
    set +e
    /usr/bin/time -f "%M %e" -o "$out/time.txt" "$tool" "${words[0]}" "$f" "${words[@]:1}" >/dev/null 2>"$out/err.txt"
    rc=$?
    set -e
    read -r kb secs < <(tail -1 "$out/time.txt")
    err=$(head -c 110 "$out/err.txt" | head -1 | sed "s|$out/||g; s/|/\\\\|/g")
    printf "| %s | %s | %.0f | %s | %s | %s |\n" "${files[$w]}" "${c//$out\//}" "$(python3 -c "print($kb/1024)")" "$secs" "$rc" "$err"
  done
done
