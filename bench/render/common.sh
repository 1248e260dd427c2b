# Shared by the render benchmarks: the tool, LibreOffice (installed from
# Debian on first use) and an isolated LibreOffice profile.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
SCX="${SCRIVOLEX:-$ROOT/build/bin/scrivolex}"
OUT="$ROOT/bench/out/render"
mkdir -p "$OUT"
[[ -x "$SCX" ]] || { echo "build scrivolex first: cmake --build build --target scrivolex" >&2; exit 1; }

need_libreoffice() {
  if ! command -v soffice >/dev/null; then
    echo "installing LibreOffice from Debian (benchmark only)" >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      libreoffice-core libreoffice-writer libreoffice-calc libreoffice-impress >/dev/null
  fi
  LO_PROFILE="$(mktemp -d)"
  trap 'rm -rf "$LO_PROFILE"' EXIT
}

# soffice FILE DIR: LibreOffice's own PNG of FILE's first page into DIR.
lo_png() {
  soffice "-env:UserInstallation=file://$LO_PROFILE" --headless --convert-to png --outdir "$2" "$1" >/dev/null 2>&1
}

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
