#!/usr/bin/env bash
# txt2wqn on a listing of wildcard names: 20,000 lines such as "Z00001*.*"
# against a directory of 200,000 files (goal: at most 5 s), in the default
# layout and with -a; the same listing with plain names beside it.
#   bench/txt2wqn/wildcards.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/txt2wqn-wild.XXXXXX")
trap 'rm -rf "$work"' EXIT
unset WQ_TEST_FAULT
python3 - "$work" <<'PY'
import os, sys
work = sys.argv[1]
d = os.path.join(work, "d")
os.mkdir(d)
for i in range(200000):
    open(os.path.join(d, "z%06d.zip" % i), "wb").close()
with open(os.path.join(work, "wild.txt"), "w") as f, open(os.path.join(work, "plain.txt"), "w") as g:
    for i in range(20000):
        # Each pattern's first match lies at the end of its range of ten names.
        f.write("%-27s Description of file number %d\r\n" % ("Z%05d*.*" % (i * 10 // 10), i))
        g.write("%-27s Description of file number %d\r\n" % ("Z%06d.ZIP" % (i * 10), i))
PY
measure() {
    /usr/bin/time -f "%e s, %M KiB peak" -o "$work/time.out" "$@" >"$work/out.txt" </dev/null || true
    cat "$work/time.out"
}
cd "$work"
echo "txt2wqn, wildcard names:      $(rm -f d/INFO.WQN; measure "$build/bin/txt2wqn" d wild.txt)"
echo "  records written: $(( $(stat -c %s d/INFO.WQN) / 77 ))"
echo "txt2wqn -a, wildcard names:   $(rm -f d/INFO.WQN; measure "$build/bin/txt2wqn" -a d wild.txt)"
echo "txt2wqn, plain names:         $(rm -f d/INFO.WQN; measure "$build/bin/txt2wqn" d plain.txt)"
