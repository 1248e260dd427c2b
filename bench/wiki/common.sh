# Shared by the wiki benchmarks: the store benchmarks' helpers, and a work
# directory holding a generated wiki/wiki.json of about MB megabytes.
# After wiki_work NAME MB: $work (removed at exit, with the server stopped),
# $pages (the page count), $bytes (the file's size); the file is in the page cache.
source bench/store/common.sh
[[ -x $BIN ]] || { echo "bench: build $BIN first" >&2; exit 1; }

wiki_work() {
  work=$(mktemp -d "/tmp/lorewell-bench-$1.XXXXXX")
  trap 'stop_server; rm -rf "$work"' EXIT
  mkdir -p "$work/data/wiki"
  pages=$(python3 bench/wiki/gen_wiki.py "$work/data/wiki/wiki.json" "$2")
  bytes=$(stat -c %s "$work/data/wiki/wiki.json")
  cat "$work/data/wiki/wiki.json" >/dev/null
}

# gen_wiki.py writes about 6.8 kB per page.
mb_for_pages() { awk -v p="$1" 'BEGIN {print p * 6800 / 1e6}'; }
