#!/usr/bin/env bash
# The PDF reader against LibreOffice's PDF export of the Word corpus (tests/corpus/docx)
# and of a generated 35-page document (gen.py: headings, tables, two columns):
#  - token recall: the share of the source document's tokens (`scrivolex view DOC.docx
#    text`, as a multiset) that `scrivolex view DOC.pdf text` has, over all documents,
#    with pdftotext's recall on the same reference as the anchor. The reference is what
#    a printed page shows: comments (LibreOffice does not print them), the text view's
#    own section titles ("Footnotes:", "Header: " …) and note marks ("[1]") are left out.
#  - speed: `view text` against `pdftotext FILE -` per page, process start included
#    (hyperfine, medians), on the long document and summed over the corpus.
# Ends with "RESULT name ours anchor ratio goal pass|FAIL" lines for bench/run-all.
#   bench/pdf/run.sh        (BENCH_RUNS=N runs per timing)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
out="$root/bench/out/pdf"
tool="${SCRIVOLEX:-$root/build/bin/scrivolex}"
runs="${BENCH_RUNS:-10}"
mkdir -p "$out"
[[ -x "$tool" ]] || { echo "build scrivolex first: cmake --build build --target scrivolex" >&2; exit 1; }
for c in soffice pdftotext hyperfine; do
  command -v "$c" >/dev/null || { echo "$c is needed (scripts/deps.sh --bench)" >&2; exit 1; }
done

[[ -f "$out/long.docx" ]] || python3 "$here/gen.py" "$out/long.docx"
for f in "$root"/tests/corpus/docx/*.docx; do cp -u "$f" "$out/"; done
todo=()
for d in "$out"/*.docx; do [[ -f "${d%.docx}.pdf" ]] || todo+=("$d"); done
if ((${#todo[@]})); then
  soffice -env:UserInstallation=file://"$out"/lo-profile --headless --convert-to pdf --outdir "$out" "${todo[@]}" >/dev/null 2>&1
fi

python3 - "$tool" "$out" <<'PY'
import collections, glob, os, re, subprocess, sys
tool, out = sys.argv[1], sys.argv[2]
SECTIONS = ("Footnotes:", "Endnotes:", "Comments:", "Headers and footers:")

def reference(text):
    keep, skip = [], False
    for line in text.split("\n"):
        if line in SECTIONS:
            skip = line == "Comments:"
            continue
        if skip:
            continue
        line = re.sub(r"^(Header|Footer)( \([a-z]+ page\))?: ", "", line)
        keep.append(re.sub(r"\[(\d+|[ivxlc]+)\]", " ", line))
    return "\n".join(keep)

def tokens(s):
    return collections.Counter(s.split())

def common(ours, ref):
    a = tokens(ours)
    return sum(min(n, a[t]) for t, n in ref.items())

rows, total, ours_sum, pdftotext_sum = [], 0, 0, 0
for pdf in sorted(glob.glob(out + "/*.pdf")):
    doc = pdf[:-4] + ".docx"
    src = subprocess.run([tool, "view", doc, "text"], capture_output=True, text=True).stdout
    ref = tokens(reference(src))
    n = sum(ref.values())
    if n == 0:
        continue
    ours = subprocess.run([tool, "view", pdf, "text"], capture_output=True, text=True).stdout
    other = subprocess.run(["pdftotext", pdf, "-"], capture_output=True, text=True).stdout
    a, b = common(ours, ref), common(other, ref)
    total, ours_sum, pdftotext_sum = total + n, ours_sum + a, pdftotext_sum + b
    rows.append((os.path.basename(pdf), n, a / n, b / n))
print("| document | tokens | recall | pdftotext |\n|---|---|---|---|")
for name, n, a, b in rows:
    print(f"| {name} | {n} | {a:.3f} | {b:.3f} |")
r, p = ours_sum / total, pdftotext_sum / total
print(f"| all | {total} | {r:.4f} | {p:.4f} |\n")
print("RESULT pdf_token_recall %.4f %.4f %.3f >=0.97 %s" % (r, p, r / p, "pass" if r >= 0.97 else "FAIL"))
print("RESULT pdf_token_recall_vs_pdftotext %.4f %.4f %.3f >=1.00x %s" % (r, p, r / p, "pass" if r >= p else "FAIL"))
PY

pages() { pdfinfo "$1" | awk '/^Pages:/ {print $2}'; }
# command → "median wall ms, mean CPU (user + system) ms"; on a loaded machine the CPU
# time is the steadier comparison.
timing() {
  hyperfine -N -w 2 -r "$runs" --export-json "$out/h.json" "$1" >/dev/null 2>&1
  python3 -c "import json;r=json.load(open('$out/h.json'))['results'][0];print('%.2f %.2f' % (r['median']*1000,(r['user']+r['system'])*1000))"
}
sum=(0 0 0 0); pages_total=0
echo "| document | pages | scrivolex view text: wall, CPU (ms) | pdftotext: wall, CPU (ms) | CPU per page: ours / pdftotext |"
echo "|---|---|---|---|---|"
for pdf in "$out"/*.pdf; do
  p=$(pages "$pdf")
  read -r aw ac < <(timing "$tool view $pdf text")
  read -r bw bc < <(timing "pdftotext $pdf -")
  echo "| $(basename "$pdf") | $p | $aw, $ac | $bw, $bc | $(python3 -c "print('%.2f / %.2f' % ($ac/$p, $bc/$p))") |"
  if [[ $(basename "$pdf") == long.pdf ]]; then long=("$aw" "$bw" "$ac" "$bc" "$p"); fi
  read -r -a sum < <(python3 -c "print(${sum[0]}+$aw, ${sum[1]}+$bw, ${sum[2]}+$ac, ${sum[3]}+$bc)")
  pages_total=$((pages_total + p))
done
python3 -c "
def result(name, a, b, p):
    print('RESULT %s %.2f %.2f %.2f <1.00x %s' % (name, a / p, b / p, a / b, 'pass' if a < b else 'FAIL'))
aw, bw, ac, bc, p = ${long[0]}, ${long[1]}, ${long[2]}, ${long[3]}, ${long[4]}
result('pdf_text_ms_per_page_long', aw, bw, p)
result('pdf_text_cpu_ms_per_page_long', ac, bc, p)
aw, bw, ac, bc, p = ${sum[0]}, ${sum[1]}, ${sum[2]}, ${sum[3]}, $pages_total
result('pdf_text_ms_per_page_corpus', aw, bw, p)
result('pdf_text_cpu_ms_per_page_corpus', ac, bc, p)"
