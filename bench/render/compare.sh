#!/usr/bin/env bash
# Quality check: our screenshot beside LibreOffice's own PNG of the same file,
# for the test corpus and for documents LibreOffice makes from its templates.
# Writes bench/out/render/compare/NAME.ours.png and NAME.lo.png; look at the pairs.
# Usage: bench/render/compare.sh [FILE...]   (default: a set of corpus files and templates)
set -euo pipefail
source "$(dirname "$0")/common.sh"
need_libreoffice
CMP="$OUT/compare"
mkdir -p "$CMP"
CORPUS="${CORPUS:-$ROOT/tests/corpus}"

files=("$@")
if ((${#files[@]} == 0)); then
  for f in docx/mammoth-tables.docx docx/poi-heading123.docx docx/poi-ComplexNumberedLists.docx \
           docx/mammoth-text-box.docx docx/pydocx-tbl-cell-access.docx docx/poi-bug65649.docx \
           docx/poi-HeaderFooterUnicode.docx docx/poi-stress010.docx \
           pptx/poi-aptia.pptx pptx/poi-shapes.pptx pptx/pypptx-test_slides.pptx pptx/poi-with_japanese.pptx \
           pptx/poi-SampleShow.pptx pptx/poi-2411-Performance_Up.pptx \
           xlsx/poi-CVLKRA-KYC.xlsx xlsx/poi-styles.xlsx xlsx/poi-54288-merges.xlsx xlsx/poi-DateFormatTests.xlsx; do
    [[ -f "$CORPUS/$f" ]] && files+=("$CORPUS/$f")
  done
  # LibreOffice's own templates, saved as Office documents by LibreOffice itself.
  TPL=/usr/lib/libreoffice/share/template/common
  made="$CMP/templates"
  mkdir -p "$made"
  for t in $(ls "$TPL"/*/*.ott 2>/dev/null | head -4); do
    soffice "-env:UserInstallation=file://$LO_PROFILE" --headless --convert-to docx --outdir "$made" "$t" >/dev/null 2>&1 || true
  done
  for t in $(ls "$TPL"/*/*.otp 2>/dev/null | head -4); do
    soffice "-env:UserInstallation=file://$LO_PROFILE" --headless --convert-to pptx --outdir "$made" "$t" >/dev/null 2>&1 || true
  done
  for f in "$made"/*.docx "$made"/*.pptx; do [[ -f "$f" ]] && files+=("$f"); done
fi

for f in "${files[@]}"; do
  name=$(basename "$f")
  stem="${name%.*}"
  if "$SCX" view "$f" screenshot -o "$CMP/$name.ours.png" 2>"$CMP/$name.err"; then
    ours=ok
  else
    ours="error: $(cat "$CMP/$name.err")"
  fi
  rm -f "$CMP/$name.err"
  tmp=$(mktemp -d)
  lo_png "$f" "$tmp" || true
  if [[ -f "$tmp/$stem.png" ]]; then mv "$tmp/$stem.png" "$CMP/$name.lo.png"; lo=ok; else lo=failed; fi
  rm -rf "$tmp"
  printf '%-45s ours: %-10s LibreOffice: %s\n' "$name" "$ours" "$lo"
done
echo "pairs in $CMP"
