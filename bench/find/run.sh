#!/bin/sh
# wqbk f on a generated repository of 1,000,000 entries, timed side by side with
# grep -i -A2 for the same name on the same file (the three lines of each entry
# that names it). Files come from gen_repo.py (GEN_REPO, by default the shared
# bench helper), or from bench/transfer/generate.awk when that is not there.
#   bench/find/run.sh [build-dir] [entries ...]     (default: build 1000000)
# Both run in the C locale, as the other baselines do: the catalogs' code page
# 437 bytes are text there for grep (in a UTF-8 locale it takes the file for
# binary and prints no lines), and wqbk writes them as they are. A run takes a
# tenth of a second, below the grain of time(1) and within the noise of a busy
# machine: the two are run in turn, fifteen times each on a warm cache, timed to
# the nanosecond, and the quickest run of each is kept. Peak memory comes from
# one more run of each. Prints the seconds, the peak memory, the ratio wqbk /
# grep (goal: <= 1.0) and the matches found.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 2 ] || set -- "${1:-$here/../../build}" 1000000
. "$here/../setup.sh"
gen=${GEN_REPO:-${BENCH_TOOLS:-$here/../../../shared/bench}/gen_repo.py}
export LC_ALL=C

. "$here/../timing.sh"

peak() { measure "$1" | cut -d' ' -f2; }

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
        mine="$wqbk f STOCK $case > found.out || true"
        theirs="grep -i -A2 '$case' STOCK.WQB > found.out || true"
        set -- $(quickest 15 "$mine" "$theirs") $(peak "$mine") $(peak "$theirs")
        found=$( (cd "$work" && "$wqbk" f STOCK "$case" | tail -1) )
        lines=$( (cd "$work" && grep -i -c "$case" STOCK.WQB) || true)
        ratio=$(awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }')
        printf '%s entries, %-10s wqbk f %ss %s KiB   grep %ss %s KiB   ratio %s   (%s; grep: %s lines)\n' \
            "$entries" "$case" "$1" "$3" "$2" "$4" "$ratio" "$found" "$lines"
    done
done
