#!/usr/bin/env bash
# txt2wqn on a DOS capture against a Linux disk: a listing of 20,000 upper-case
# names against a directory of 200,000 lower-case files (goal: at most 2 s), run
# in the default layout and with -a -j; also the listing of that directory by wqn.
#   bench/txt2wqn/speed.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/txt2wqn-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
unset WQ_TEST_FAULT
python3 - "$work" <<'PY'
import os, sys
work = sys.argv[1]
d = os.path.join(work, "d")
os.mkdir(d)
for i in range(200000):
    open(os.path.join(d, "f%06d.zip" % i), "wb").close()
with open(os.path.join(work, "listing.txt"), "w") as f:
    for i in range(20000):
        name = "F%06d.ZIP" % (i * 10)
        f.write("%-12s %8d  %02d-%02d-90  Description of file number %d\r\n" % (name, i * 7, i % 12 + 1, i % 28 + 1, i))
PY
measure() {
    /usr/bin/time -f "%e s, %M KiB peak" -o "$work/time.out" "$@" >"$work/out.txt" </dev/null || true
    cat "$work/time.out"
}
cd "$work"
echo "txt2wqn (column 29):      $(rm -f d/INFO.WQN; measure "$build/bin/txt2wqn" d listing.txt)"
echo "txt2wqn -a -j:            $(rm -f d/INFO.WQN; measure "$build/bin/txt2wqn" -a -j d listing.txt)"
echo "  records written: $(( $(stat -c %s d/INFO.WQN) / 77 ))"
echo "txt2wqn -a -j again (replacing every comment): $(measure "$build/bin/txt2wqn" -a -j d listing.txt)"
rm -f d/INFO.WQN
echo "wqn listing of the 200,000 files (no INFO.WQN): $(measure "$build/bin/wqn" d)"
