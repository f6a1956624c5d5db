#!/bin/sh
# diz2wqn on a generated file area of 2,000 ZIP archives of about 100 KiB each
# (five members, the FILE_ID.DIZ of 8 rows last), timed side by side with
# unzip -p ARCHIVE FILE_ID.DIZ in a shell loop over the same archives.
#   bench/diz/run.sh [build-dir] [archives]     (default: build 2000)
# The two are run in turn, five times each on a warm cache, timed to the
# nanosecond; the quickest run of each is kept. diz2wqn writes the directory's
# INFO.WQN each time (the old one removed first). Prints the seconds of each and
# the ratio diz2wqn / unzip loop (goal: <= 0.2), and checks that every archive
# got its comment.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
count=${2:-2000}
diz2wqn="$build/bin/diz2wqn"
[ -x "$diz2wqn" ] || { echo "no $diz2wqn: build first" >&2; exit 1; }
command -v unzip >/dev/null || { echo "no unzip: .ci/install-deps installs it" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/diz-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 - "$work/area" "$count" <<'PY'
import os, random, sys, zipfile
root, count = sys.argv[1], int(sys.argv[2])
os.makedirs(root)
rnd = random.Random(25)
for i in range(count):
    with zipfile.ZipFile(os.path.join(root, "UTIL%04d.ZIP" % i), "w") as z:
        # Packed programs and data: as good as incompressible.
        for name, size in (("PROGRAM.EXE", 77000), ("PROGRAM.HLP", 25000), ("README.TXT", 0), ("ORDER.FRM", 0)):
            if size:
                data = rnd.randbytes(size)
                z.writestr(name, data, zipfile.ZIP_STORED)
            else:
                text = ("Line %d of the text that comes with utility %d.\r\n" % (i, i)) * 200
                z.writestr(name, text, zipfile.ZIP_DEFLATED)
        diz = "".join([
            "\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\xdc\r\n",
            "Utility %d v1.%d - sorts and finds files\r\n" % (i, i % 10),
            "Shareware from the BBS file areas\r\n",
        ] + ["Row %d of its description\r\n" % r for r in range(5)])
        z.writestr("FILE_ID.DIZ", diz.encode("latin-1"), zipfile.ZIP_DEFLATED)
PY

. "$here/../timing.sh"

mine="rm -f area/INFO.WQN; '$diz2wqn' --quiet area"
theirs="for f in area/*.ZIP; do unzip -p \"\$f\" FILE_ID.DIZ; done > unzip.out"
set -- $(quickest 5 "$mine" "$theirs")
records=$(($(wc -c < "$work/area/INFO.WQN") / 77))
ratio=$(awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b > 0) ? a / b : 0 }')
printf '%s archives (%s MiB): diz2wqn %ss   unzip -p loop %ss   ratio %s   (%s comments written)\n' \
    "$count" "$(du -sm "$work/area" | cut -f1)" "$1" "$2" "$ratio" "$records"
[ "$records" -eq "$count" ] || { echo "expected $count comments" >&2; exit 1; }
