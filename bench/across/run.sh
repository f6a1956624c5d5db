#!/bin/sh
# wqbk l and c on a generated repository of 1,000,000 entries, each timed side
# by side with the standard tools doing the same: l beside volumes.awk, which
# prints the same table (goal: at most 0.6 of its time), c beside copies.sh, a
# sort | uniq -D pipeline that finds the same groups (goal: at most 0.5). Then
# the peak memory of c at 1,000,000 and 20,000,000 entries, which grows with
# the distinct files, not with the repository, and the time of o.
#   bench/across/run.sh [build-dir]
# The repositories come from the shared gen_repo.py (GEN_REPO, or BENCH_TOOLS
# naming its folder) and are kept in bench/cache (CACHE), as bench/scale keeps
# them; the one of 20,000,000 entries (2.4 GB) is skipped where the disk lacks
# room. Everything runs in the C locale. The runs are short: the quickest of
# RUNS (default 7) of each, in turn, on a warm cache.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
set -- "${1:-$here/../../build}"
. "$here/../setup.sh"
. "$here/../timing.sh"
unset WQ_TEST_COPIES_BATCH
export LC_ALL=C
gen=${GEN_REPO:-${BENCH_TOOLS:-$here/../../../shared/bench}/gen_repo.py}
cache=${CACHE:-$here/../cache}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
runs=${RUNS:-7}

# The repository of n entries, made once: "" when there is no room for it.
repository() {  # n
    repo="$cache/R$1.WQB"
    if [ ! -f "$repo" ]; then
        need=$(($1 * 125 / 1024))
        free=$(df -Pk "$cache" | awk 'NR == 2 { print $4 }')
        [ "$free" -gt "$need" ] || { echo ""; return; }
        python3 "$gen" "$1" "$repo.part" >&2
        mv "$repo.part" "$repo"
    fi
    echo "$repo"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }'; }

repo=$(repository 1000000)
ln -sf "$repo" "$work/STOCK.WQB"
cp "$here/volumes.awk" "$here/copies.sh" "$work/"

mine="$wqbk l STOCK > l.out"
theirs="awk -f volumes.awk STOCK.WQB > l.out"
set -- $(quickest "$runs" "$mine" "$theirs") $(measure "$mine" | cut -d' ' -f2) $(measure "$theirs" | cut -d' ' -f2)
same=$( (cd "$work" && "$wqbk" l STOCK | tail -n +4 > mine.out && awk -f volumes.awk STOCK.WQB | cmp -s - mine.out) &&
    echo "the same table" || echo "TABLES DIFFER")
printf 'l, 1000000 entries: wqbk l %ss %s KiB   awk %ss %s KiB   ratio %s (goal <= 0.6)   %s\n' \
    "$1" "$3" "$2" "$4" "$(ratio "$1" "$2")" "$same"

mine="$wqbk c STOCK > c.out"
theirs="sh copies.sh STOCK.WQB > c.out"
set -- $(quickest "$runs" "$mine" "$theirs") $(measure "$mine" | cut -d' ' -f2) $(measure "$theirs" | cut -d' ' -f2)
groups=$( (cd "$work" && "$wqbk" c STOCK | tail -1 | cut -d' ' -f1) )
found=$( (cd "$work" && sh copies.sh STOCK.WQB | uniq -w 19 | wc -l) )
printf 'c, 1000000 entries: wqbk c %ss %s KiB   sort | uniq -D %ss %s KiB   ratio %s (goal <= 0.5)   groups: %s, pipeline %s\n' \
    "$1" "$3" "$2" "$4" "$(ratio "$1" "$2")" "$groups" "$found"

mine="$wqbk o STOCK DISK0001 > o.out"
set -- $(measure "$mine")
printf 'o, 1000000 entries: wqbk o %ss %s KiB\n' "$1" "$2"

for n in 1000000 20000000; do
    repo=$(repository $n)
    [ -n "$repo" ] || { echo "c, $n entries: skipped, no room for the repository"; continue; }
    ln -sf "$repo" "$work/STOCK.WQB"
    set -- $(measure "$wqbk c STOCK > c.out")
    distinct=$(awk 'BEGIN { RS = "\r\n" } NR % 3 == 1 { k[toupper(substr($0, 12, 12)) substr($0, 27, 7)] } END { print length(k) }' "$repo")
    printf 'c, %s entries: %ss, peak %s KiB, %s distinct names and sizes, %s bytes of repository\n' \
        "$n" "$1" "$2" "$distinct" "$(wc -c < "$repo")"
done
