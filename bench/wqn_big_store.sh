#!/usr/bin/env bash
# The comment look-ups of the tools against a large comment file: a directory of
# 200,000 files whose INFO.WQN holds 20,000 records (every tenth file, in
# reverse order, with case varying; 1,000 of them for names that are no file).
# Times wqn listing it (to /dev/null), wqcat cataloguing it, and txt2wqn -n on a
# listing of 20,000 of its names; with a second build directory, that build's
# tools run side by side with the first's on the same files.
#   bench/wqn_big_store.sh [build-dir] [old-build-dir]
# Prints seconds and peak memory of each run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
old=${2:+$(cd "$2" && pwd)}
for b in "$build" ${old:+"$old"}; do
    [ -x "$b/bin/wqn" ] || { echo "no $b/bin/wqn: build first" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/wqn-store-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
unset _WQSC WQ_TEST_FAULT

python3 - "$work" <<'PY'
import os, sys
work = sys.argv[1]
d = os.path.join(work, "D")
os.mkdir(d)
files = 200000
for i in range(files):
    open(os.path.join(d, "F%06d.TXT" % i), "wb").close()
recs = bytearray()
listing = []
for k in range(20000):
    if k % 20 == 19:
        name = "GONE%04d.TXT" % k
    else:
        i = files - 10 * (k + 1)
        name = "F%06d.TXT" % i if k % 2 else "f%06d.txt" % i
        listing.append("%-12s %8d  01-01-90  Description number %d\r\n" % (name.upper(), k, k))
    rec = bytearray(77)
    rec[:len(name)] = name.encode()
    c = ("comment number %d of the directory" % k).encode()
    rec[12:12 + len(c)] = c
    recs += rec
open(os.path.join(d, "INFO.WQN"), "wb").write(recs)
open(os.path.join(work, "listing.txt"), "w", newline="").write("".join(listing))
PY

measure() {  # output-file command...: run in $work, printed as "seconds s, peak KiB"
    local out=$1
    shift
    ( cd "$work" && /usr/bin/time -f "%e s, %M KiB peak" -o "$work/time.out" "$@" >"$out" 2>&1 </dev/null ) || true
    cat "$work/time.out"
}

run_tools() {  # build-dir label
    rm -f "$work/BIG.WQ"
    echo "$2 wqn D:                $(measure /dev/null "$1/bin/wqn" D)"
    echo "$2 wqcat BIG D:          $(measure /dev/null "$1/bin/wqcat" BIG D)"
    mv "$work/BIG.WQ" "$work/$2.WQ"
    echo "$2 txt2wqn -n D listing: $(measure "$work/$2.txt2wqn" "$1/bin/txt2wqn" -n D listing.txt)"
}

echo "200,000 files, INFO.WQN of $(( $(stat -c %s "$work/D/INFO.WQN") / 77 )) records"
if [ -n "$old" ]; then
    run_tools "$old" old
    run_tools "$build" new
    # The same comments found: the catalogues and the dry run's records agree.
    cmp -s "$work/old.WQ" "$work/new.WQ" && echo "catalogues: same" || echo "catalogues: DIFFER"
    cmp -s "$work/old.txt2wqn" "$work/new.txt2wqn" && echo "txt2wqn -n: same" || echo "txt2wqn -n: DIFFER"
else
    run_tools "$build" new
fi
