#!/bin/sh
# The repository page of wqbk x REPO html at 100,000 and 1,000,000 entries
# (gen_repo.py): its size, the time to write it, the time Debian's chromium
# (headless) takes to load it until it is ready, and two searches typed into it.
#   bench/export/page.sh [build-dir] [entries ...]    (default: build 100000 1000000)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
[ $# -gt 0 ] && shift
gen=${GEN_REPO:-${BENCH_TOOLS:-$here/../../../shared/bench}/gen_repo.py}
browser=$here/../../tests/browser
[ -d "$browser/node_modules/puppeteer-core" ] || (cd "$browser" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --silent)
# One browser per size: the pages of the larger sizes do not share its memory.
for entries in ${*:-100000 1000000}; do
    node "$browser/page_test.mjs" --bench "$build" "$gen" "$entries"
done
