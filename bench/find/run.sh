#!/bin/sh
# wqbk f on a generated repository of 1,000,000 entries, timed side by side with
# grep -i -A2 for the same name on the same file (the three lines of each entry
# that names it). Files come from gen_repo.py (GEN_REPO, by default the shared
# bench helper), or from bench/transfer/generate.awk when that is not there.
#   bench/find/run.sh [build-dir] [entries ...]     (default: build 1000000)
# grep runs in the C locale, as the other baselines do: the catalogs' code page
# 437 bytes are text there (in a UTF-8 locale grep takes the file for binary and
# prints no lines). Each is run three times on a warm cache, the best time kept. Prints seconds and
# peak memory of each, the ratio wqbk / grep (goal: <= 1.0) and the matches found.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 2 ] || set -- "${1:-$here/../../build}" 1000000
. "$here/../setup.sh"
gen=${GEN_REPO:-/work/shared/bench/gen_repo.py}

best() {  # command: the best of three runs, "seconds peak-KiB"
    for i in 1 2 3; do measure "$1" > "$work/time.$i"; done
    sort -n "$work"/time.1 "$work"/time.2 "$work"/time.3 | head -1
}

for entries in $sizes; do
    rm -f "$work/STOCK.WQB"
    if [ -f "$gen" ]; then
        python3 "$gen" "$entries" "$work/STOCK.WQB" 2>/dev/null
        name=README.TXT
    else
        ( cd "$work" && awk -v entries="$entries" -v volumes=1000 -v catalog=0 \
            -v repository=STOCK.WQB -v volume=/dev/null -f "$here/../transfer/generate.awk" )
        name=$(awk 'BEGIN { RS = "\r\n" } NR == 1 { print substr($0, 12, 12) }' "$work/STOCK.WQB" | tr -d ' ')
    fi
    for case in "$name" "NOSUCH.ZZZ"; do
        # Both write to a file: grep stops at its first match when its output is /dev/null.
        set -- $(best "$wqbk f STOCK $case > found.out || true") \
            $(best "LC_ALL=C grep -i -A2 '$case' STOCK.WQB > found.out || true")
        found=$( (cd "$work" && "$wqbk" f STOCK "$case" | tail -1) )
        lines=$( (cd "$work" && LC_ALL=C grep -i -c "$case" STOCK.WQB) || true)
        ratio=$(awk -v a="$1" -v b="$3" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }')
        printf '%s entries, %-10s wqbk f %ss %s KiB   grep %ss %s KiB   ratio %s   (%s; grep: %s lines)\n' \
            "$entries" "$case" "$1" "$2" "$3" "$4" "$ratio" "$found" "$lines"
    done
done
