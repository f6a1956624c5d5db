#!/bin/sh
# wqcat on a generated tree of 100,000 files (1,000 directories of 100, two
# levels deep, a comment file in every fifth directory), timed side by side with
# find listing the same tree with sizes: find DIR -printf '%s %p\n'.
#   bench/wqcat/run.sh [build-dir] [files]     (default: build 100000)
# The two are run in turn, five times each on a warm cache, timed to the
# nanosecond; the quickest run of each is kept (a busy machine only ever adds
# time). Peak memory comes from one more run of each. Prints seconds and peak
# memory of each and the ratio wqcat / find (goal: <= 2).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
files=${2:-100000}
wqcat="$build/bin/wqcat"
[ -x "$wqcat" ] || { echo "no $wqcat: build first" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/wqcat-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 - "$work/tree" "$files" <<'PY'
import os, sys
root, files = sys.argv[1], int(sys.argv[2])
per_dir = 100
for d in range(max(1, files // per_dir)):
    path = os.path.join(root, "TOP%02d" % (d // 40), "DIR%04d" % d)
    os.makedirs(path)
    recs = bytearray()
    for f in range(per_dir):
        name = "F%04d%03d.%s" % (d, f, ("TXT", "EXE", "DOC", "ZIP")[f % 4])
        with open(os.path.join(path, name), "wb") as out:
            out.truncate((d * 7919 + f * 104729) % 200000)
        if d % 5 == 0:
            rec = bytearray(77)
            rec[:len(name)] = name.encode()
            c = ("comment of file %d in directory %d" % (f, d)).encode()
            rec[12:12 + len(c)] = c
            recs += rec
    if recs:
        open(os.path.join(path, "INFO.WQN"), "wb").write(recs)
PY

. "$here/../timing.sh"

peak() {
    ( cd "$work" && /usr/bin/time -f "%M" -o "$work/peak" sh -c "$1" >/dev/null 2>&1 )
    cat "$work/peak"
}

mine="rm -f BENCH.WQ; '$wqcat' bench tree </dev/null"
theirs="find tree -printf '%s %p\n' > find.out"
set -- $(quickest 5 "$mine" "$theirs") $(peak "$mine") $(peak "$theirs")
entries=$(($(wc -l < "$work/BENCH.WQ") / 3))
ratio=$(awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }')
printf '%s files: wqcat %ss %s KiB   find %ss %s KiB   ratio %s   (%s entries catalogued)\n' \
    "$files" "$1" "$3" "$2" "$4" "$ratio" "$entries"

# A tree nested as deep as paths go (2,040 directories of one letter, one in the
# next): each level must cost what a level of a flat tree costs (goal: < 1 s).
python3 - "$work/deep" <<'PY'
import os, sys
os.mkdir(sys.argv[1])
fd = os.open(sys.argv[1], os.O_RDONLY)
for _ in range(2040):
    os.mkdir("D", dir_fd=fd)
    inner = os.open("D", os.O_RDONLY, dir_fd=fd)
    os.close(fd)
    fd = inner
os.close(fd)
PY
deep="cd deep && rm -f DEEP.WQ; '$wqcat' deep . </dev/null"
set -- $(quickest 3 "$deep" "cd deep && find . > /dev/null")
printf 'a tree nested 2,040 deep: wqcat %ss   find %ss\n' "$1" "$2"
