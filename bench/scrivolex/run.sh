#!/usr/bin/env bash
# Benchmarks `scrivolex view FILE text` on a ~3 MB docx (5,000 paragraphs, 50 tables)
# (and `view FILE markdown` against it on the same docx and on small documents)
# and on xlsx files of 200,000 and 1,000,000 cells, against the floor `unzip -p` of
# the XML parts that must be read and, when Debian has them, pandoc, docx2txt,
# xlsx2csv and LibreOffice's headless text/CSV export (installed here, never by the
# build), plus the per-run time on small real documents. Prints Markdown tables and,
# for bench/run-all, lines "RESULT name ours anchor ratio goal pass|FAIL".
#   bench/scrivolex/run.sh            (BENCH_INSTALL=0 to skip installing converters,
#                                      BENCH_RUNS=N runs per timing, BENCH_LO=0 to skip LibreOffice)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
out="$root/bench/out"
tool="${SCRIVOLEX:-$root/build/bin/scrivolex}"
runs="${BENCH_RUNS:-5}"
mkdir -p "$out"

[[ -x "$tool" ]] || { echo "build scrivolex first: cmake --build build --target scrivolex" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is needed (apt-get install hyperfine)" >&2; exit 1; }

if [[ "${BENCH_INSTALL:-1}" == 1 && $(id -u) -eq 0 ]]; then
  missing=()
  for p in pandoc docx2txt xlsx2csv; do command -v "$p" >/dev/null || missing+=("$p"); done
  command -v soffice >/dev/null || missing+=(libreoffice-writer-nogui libreoffice-calc-nogui)
  if ((${#missing[@]})); then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null 2>&1 || true
  fi
fi

[[ -f "$out/bench-1m.xlsx" ]] || python3 "$here/gen.py" "$out"

# mean seconds of a command (hyperfine, no shell in between)
mean() {
  hyperfine -N --warmup 1 --runs "$runs" --export-json "$out/h.json" "$1" >/dev/null 2>&1 || { echo "-"; return; }
  python3 -c "import json;print('%.3f' % json.load(open('$out/h.json'))['results'][0]['mean'])"
}
# one run, no warm-up: for converters that take minutes
once() {
  hyperfine -N --runs 1 --export-json "$out/h.json" "$1" >/dev/null 2>&1 || { echo "-"; return; }
  python3 -c "import json;print('%.3f' % json.load(open('$out/h.json'))['results'][0]['mean'])"
}
# mean seconds of a shell pipeline (for unzip -p … > /dev/null)
mean_sh() {
  hyperfine --warmup 1 --runs "$runs" --export-json "$out/h.json" "$1" >/dev/null 2>&1 || { echo "-"; return; }
  python3 -c "import json;print('%.3f' % json.load(open('$out/h.json'))['results'][0]['mean'])"
}
peak_kb() { /usr/bin/time -f "%M" "$@" 2>&1 >/dev/null | tail -1; }
xml_bytes() { unzip -l "$1" "${@:2}" | tail -1 | awk '{print $1}'; }

docx="$out/bench.docx"; x200="$out/bench-200k.xlsx"; x1m="$out/bench-1m.xlsx"
sheet_parts=(xl/workbook.xml xl/styles.xml xl/sharedStrings.xml xl/worksheets/sheet1.xml)

# LibreOffice's headless export: text for Word, CSV (the first sheet) for Excel. Its own
# profile directory, so a desktop session's profile is neither used nor locked; one
# run (after a warm-up conversion that creates the profile), as it takes seconds.
lo="-"
lo_run() {  # FILE FILTER
  [[ "${BENCH_LO:-1}" == 1 ]] && command -v soffice >/dev/null || { echo "-"; return; }
  rm -rf "$out/lo"; mkdir -p "$out/lo"
  local t
  t=$(once "soffice -env:UserInstallation=file://$out/lo-profile --headless --convert-to $2 --outdir $out/lo $1")
  [[ $t == - ]] && { echo "-"; return; }
  echo "$t s"
}
if [[ "${BENCH_LO:-1}" == 1 ]] && command -v soffice >/dev/null; then
  mkdir -p "$out/lo" && echo warm-up > "$out/lo/warm.txt"
  soffice -env:UserInstallation=file://"$out"/lo-profile --headless --convert-to odt --outdir "$out/lo" \
    "$out/lo/warm.txt" >/dev/null 2>&1 || true
fi

results=()
echo "| file | XML read | unzip -p (floor) | scrivolex text | ratio to floor | peak memory (x XML) | pandoc -t plain | docx2txt | xlsx2csv | LibreOffice --convert-to |"
echo "|---|---|---|---|---|---|---|---|---|---|"
row() {
  local key="$1" f="$2" floor_cmd="$3" other_pandoc="$4" other_d2t="$5" other_x2c="$6" other_lo="$7"; shift 7
  local bytes floor ours peak
  bytes=$(xml_bytes "$f" "$@")
  floor=$(mean_sh "$floor_cmd")
  floor_cpu=$(python3 -c "import json;r=json.load(open('$out/h.json'))['results'][0];print('%.3f' % (r['user']+r['system']))")
  ours=$(mean "$tool view $f text")
  ours_cpu=$(python3 -c "import json;r=json.load(open('$out/h.json'))['results'][0];print('%.3f' % (r['user']+r['system']))")
  peak=$(peak_kb "$tool" view "$f" text)
  local ratio mem
  ratio=$(python3 -c "print('%.2fx' % ($ours/$floor))")
  mem=$(python3 -c "print('%.0f MB (%.2fx)' % ($peak/1024, $peak*1024/$bytes))")
  printf "| %s | %.1f MB | %s s (cpu %s) | %s s (cpu %s) | %s | %s | %s | %s | %s | %s |\n" "$(basename "$f")" \
    "$(python3 -c "print($bytes/1048576)")" "$floor" "$floor_cpu" "$ours" "$ours_cpu" "$ratio" "$mem" "$other_pandoc" "$other_d2t" "$other_x2c" "$other_lo"
  results+=("$(python3 -c "r=$ours/$floor;print('RESULT scrivolex_${key}_text_s %.3f %.3f %.2f <=2.50x %s' % ($ours,$floor,r,'pass' if r<=2.5 else 'FAIL'))")")
  # The same on CPU time (user + system): steadier than wall time on a shared, loaded machine.
  results+=("$(python3 -c "r=$ours_cpu/$floor_cpu;print('RESULT scrivolex_${key}_text_cpu_s %.3f %.3f %.2f <=2.50x %s' % ($ours_cpu,$floor_cpu,r,'pass' if r<=2.5 else 'FAIL'))")")
  results+=("$(python3 -c "m=$peak/1024;x=$bytes/1048576;print('RESULT scrivolex_${key}_peak_MB %.1f %.1f %.2f <3.00x_XML %s' % (m,x,m/x,'pass' if m/x<3 else 'FAIL'))")")
}
p="-"; d="-"; x1="-"; x2="-"
command -v pandoc >/dev/null && p="$(once "pandoc -t plain $docx -o /dev/null") s"
command -v docx2txt >/dev/null && d="$(mean_sh "docx2txt $docx - > /dev/null") s"
command -v xlsx2csv >/dev/null && x1="$(mean_sh "xlsx2csv $x200 > /dev/null") s" && x2="$(mean_sh "xlsx2csv $x1m > /dev/null") s"
row docx "$docx" "unzip -p $docx word/document.xml word/styles.xml > /dev/null" "$p" "$d" "-" "$(lo_run "$docx" txt)" word/document.xml word/styles.xml
row xlsx200k "$x200" "unzip -p $x200 ${sheet_parts[*]} > /dev/null" "-" "-" "$x1" "$(lo_run "$x200" csv)" "${sheet_parts[@]}"
row xlsx1m "$x1m" "unzip -p $x1m ${sheet_parts[*]} > /dev/null" "-" "-" "$x2" "$(lo_run "$x1m" csv)" "${sheet_parts[@]}"

# The Markdown view against the text view on the same docx: the structure costs little more.
md_docx() {
  local text text_cpu md md_cpu
  text=$(mean "$tool view $docx text")
  text_cpu=$(python3 -c "import json;r=json.load(open('$out/h.json'))['results'][0];print('%.3f' % (r['user']+r['system']))")
  md=$(mean "$tool view $docx markdown")
  md_cpu=$(python3 -c "import json;r=json.load(open('$out/h.json'))['results'][0];print('%.3f' % (r['user']+r['system']))")
  echo
  echo "| $(basename "$docx") | scrivolex view text | scrivolex view markdown | ratio |"
  echo "|---|---|---|---|"
  printf "| wall (cpu) | %s s (%s) | %s s (%s) | %s |\n" "$text" "$text_cpu" "$md" "$md_cpu" "$(python3 -c "print('%.2fx' % ($md/$text))")"
  results+=("$(python3 -c "r=$md/$text;print('RESULT scrivolex_docx_markdown_s %.3f %.3f %.2f <=1.30x %s' % ($md,$text,r,'pass' if r<=1.3 else 'FAIL'))")")
  results+=("$(python3 -c "r=$md_cpu/$text_cpu;print('RESULT scrivolex_docx_markdown_cpu_s %.3f %.3f %.2f <=1.30x %s' % ($md_cpu,$text_cpu,r,'pass' if r<=1.3 else 'FAIL'))")")
}
md_docx

# Small real documents: whole runs including process start.
echo
echo "| small document (corpus) | scrivolex view text, per run |"
echo "|---|---|"
total=0; n=0
for f in docx/mammoth-tables.docx docx/poi-delins.docx docx/poi-ComplexNumberedLists.docx docx/pydocx-tbl-cell-access.docx \
         xlsx/poi-sample.xlsx xlsx/poi-DateFormatTests.xlsx xlsx/poi-InlineStrings.xlsx \
         pptx/poi-SampleShow.pptx pptx/pypptx-test_slides.pptx pptx/poi-table_test2.pptx; do
  path="${CORPUS:-$root/tests/corpus}/$f"
  [[ -f "$path" ]] || continue
  hyperfine -N --warmup 3 --runs 30 --export-json "$out/h.json" "$tool view $path text" >/dev/null 2>&1
  ms=$(python3 -c "import json;print('%.2f' % (json.load(open('$out/h.json'))['results'][0]['median']*1000))")
  echo "| $f | $ms ms |"
  total=$(python3 -c "print($total+$ms)"); n=$((n+1))
done
if ((n)); then
  mean_ms=$(python3 -c "print('%.2f' % ($total/$n))")
  echo "| mean of medians | $mean_ms ms |"
  results+=("$(python3 -c "m=$mean_ms;print('RESULT scrivolex_small_doc_ms %.2f - - <4ms %s' % (m,'pass' if m<4 else 'FAIL'))")")
fi

# The Markdown view of small Word documents, including process start.
echo
echo "| small document (corpus) | scrivolex view markdown, per run |"
echo "|---|---|"
total=0; n=0
for f in docx/mammoth-tables.docx docx/poi-delins.docx docx/poi-ComplexNumberedLists.docx docx/pydocx-tbl-cell-access.docx \
         docx/mammoth-footnotes.docx docx/pydocx-comments-rich-para.docx; do
  path="${CORPUS:-$root/tests/corpus}/$f"
  [[ -f "$path" ]] || continue
  hyperfine -N --warmup 3 --runs 30 --export-json "$out/h.json" "$tool view $path markdown" >/dev/null 2>&1
  ms=$(python3 -c "import json;print('%.2f' % (json.load(open('$out/h.json'))['results'][0]['median']*1000))")
  echo "| $f | $ms ms |"
  total=$(python3 -c "print($total+$ms)"); n=$((n+1))
done
if ((n)); then
  mean_ms=$(python3 -c "print('%.2f' % ($total/$n))")
  echo "| mean of medians | $mean_ms ms |"
  results+=("$(python3 -c "m=$mean_ms;print('RESULT scrivolex_small_docx_markdown_ms %.2f - - <4ms %s' % (m,'pass' if m<4 else 'FAIL'))")")
fi
echo
printf '%s\n' "${results[@]}"
