#!/usr/bin/env bash
# wqn -g on a directory of 200,000 files, side by side with ls -l on the same
# directory and with plain wqn, medians of several runs in one go:
#   bench/wqn_images.sh [build-dir]
# Environment: RUNS   runs per figure (default 5)
#              FILES  files in the directory (default 200000)
#              CACHE  where the directory is kept between runs (default bench/cache)
# One file in ten is a GIF87a image, the others a line of text (every one long
# enough for the image column to read its head); the listings go to /dev/null.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
wqn="$build/bin/wqn"
[ -x "$wqn" ] || { echo "no $wqn: build first" >&2; exit 1; }
runs=${RUNS:-5}
files=${FILES:-200000}
cache=${CACHE:-$here/cache}
dir="$cache/images$files"
unset _WQSC WQ_TEST_FAULT
export LC_ALL=C

if [ ! -f "$dir/.complete" ]; then
    rm -rf "$dir"
    mkdir -p "$dir"
    python3 - "$dir" "$files" <<'PY'
import os, sys
d, n = sys.argv[1], int(sys.argv[2])
gif = b"GIF87a\x40\x01\xc8\x00\xf7" + bytes(20)
for i in range(n):
    name = "F%06d.%s" % (i, "GIF" if i % 10 == 0 else "TXT")
    with open(os.path.join(d, name), "wb") as f:
        f.write(gif if i % 10 == 0 else b"some text of file %d\n" % i)
PY
    touch "$dir/.complete"
fi

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Medians of the seconds of each command, run in turn: "a b c".
declare -a names=("wqn -g" "ls -l" "wqn")
declare -a cmds=("$wqn -g --quiet $dir" "ls -l $dir" "$wqn --quiet $dir")
declare -a times=("" "" "")
for ((i = 0; i < runs; i++)); do
    for k in 0 1 2; do
        /usr/bin/time -f %e -o "$cache/.time" ${cmds[$k]} >/dev/null 2>&1 || true
        times[$k]+="$(cat "$cache/.time")"$'\n'
    done
done
echo "$files files, $runs runs each (medians), load average $(cut -d' ' -f1-3 /proc/loadavg)"
declare -a med
for k in 0 1 2; do
    med[$k]=$(printf '%s' "${times[$k]}" | median)
    printf '%-8s %6.2fs\n' "${names[$k]}" "${med[$k]}"
done
awk -v a="${med[0]}" -v b="${med[1]}" -v c="${med[2]}" \
    'BEGIN { printf "wqn -g / ls -l: %.2f   wqn -g / wqn: %.2f\n", a / b, a / c }'
