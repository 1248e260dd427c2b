#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build, the tests and the
# benchmarks need and is not installed yet. Safe to run again.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config
  # server
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev libssl-dev libcurl4-openssl-dev libicu-dev
  # wiki page bodies written in Markdown
  libcmark-gfm-dev libcmark-gfm-extensions-dev
  # wiki full-text search
  libxapian-dev
  # document tool
  libzip-dev zlib1g-dev libpugixml-dev libgumbo-dev libcairo2-dev libpango1.0-dev libjpeg62-turbo-dev libpng-dev fonts-noto-cjk
  # pictures other than PNG and JPEG in screenshots (GIF, BMP, TIFF; SVG through librsvg's loader)
  libgdk-pixbuf-2.0-dev librsvg2-common
  # PDF files in the document tool (read and drawn with poppler)
  libpoppler-glib-dev libpoppler-private-dev libjemalloc-dev
  # tests
  libgtest-dev python3 python3-docx python3-openpyxl openssl curl zip unzip qpdf
)
# The text view is compared with LibreOffice's text export of Word documents;
# any LibreOffice with a writer will do.
command -v soffice >/dev/null || packages+=(libreoffice-writer-nogui)
# With LOREWELL_DEPS_BROWSER=1 (scripts/test, tests/browser/run.sh), what the
# browser end-to-end tests need: Debian's chromium, and
# Node.js with npm when the machine has no node of its own (Debian 12's Node 18
# is enough: the locked playwright-core supports it, and tests/mcp/node-compat.mjs
# supplies the few globals the MCP clients expect of a newer Node).
browser_packages=(chromium)
if [[ "${LOREWELL_DEPS_BROWSER:-0}" != "0" ]]; then
  packages+=("${browser_packages[@]}")
  command -v node >/dev/null || packages+=(nodejs npm)
fi
# benchmarks only (scripts/deps.sh --bench)
bench_packages=(nginx-light wrk curl python3 time libsqlite3-dev)
# the construct table (bench/constructs) compares with pandoc and LibreOffice's
# Writer, Calc and Impress, and runs its npm peers with Node.js
bench_packages+=(pandoc)
for part in writer calc impress; do  # either flavour of LibreOffice will do
  for p in "libreoffice-$part" "libreoffice-$part-nogui"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" && continue 2
  done
  bench_packages+=("libreoffice-$part-nogui")
done
command -v node >/dev/null || bench_packages+=(nodejs npm)
if [[ "${1:-}" == "--bench" ]]; then
  packages+=("${bench_packages[@]}")
fi
if [[ "${LOREWELL_DEPS_EXTRA:-}" != "" ]]; then
  read -r -a extra <<<"$LOREWELL_DEPS_EXTRA"
  packages+=("${extra[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
  exit 0
fi
if [[ $(id -u) -ne 0 ]]; then
  echo "deps: missing packages (${missing[*]}); run as root" >&2
  exit 1
fi
echo "deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
