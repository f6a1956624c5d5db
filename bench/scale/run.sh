#!/usr/bin/env bash
# wqbk on repositories of 1,000,000 and 20,000,000 entries, side by side with
# the standard-tool pipelines of baselines.sh on the same files (repositories of
# gen_repo.py), medians of several runs in one go:
#   bench/scale/run.sh [build-dir]
# Environment: BENCH_TOOLS  folder of baselines.sh and gen_repo.py
#                           (default: ../shared/bench beside the project)
#              RUNS         runs per figure (default 3)
#              RUNS_LARGE   runs per figure above 1,000,000 entries (default 1)
#              SIZES        entries (default "1000000 20000000")
#              CACHE        where generated repositories are kept between runs
#                           (default bench/cache, which git ignores)
# Prints per size: the five sorts, extract, delete, update and add with the
# ratio wqbk / pipeline; the sorts also against the pipeline with `sort` tuned
# to its best here (the -S and --parallel values tried first, the fastest
# kept); extract, delete and update also against the physical limit, a read,
# write and sync of the repository (dd in 1 MiB blocks, then a rename); the
# sorts with the index forced onto its file (the way
# beyond the memory budget) against the way in memory, with their outputs
# compared byte for byte; a sort with its output on a pseudo-terminal against
# the same sort redirected; peak memory; and the growth exponent of the sort
# time between the sizes next to that of n log n.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
wqbk="$build/bin/wqbk"
wqbk_hooks="$build/test-bin/wqbk"
[ -x "$wqbk" ] || { echo "no $wqbk: build first" >&2; exit 1; }
[ -x "$wqbk_hooks" ] || { echo "no $wqbk_hooks: build with -DWQ_TESTS=ON first" >&2; exit 1; }
tools=${BENCH_TOOLS:-$here/../../../shared/bench}
[ -f "$tools/baselines.sh" ] && [ -f "$tools/gen_repo.py" ] ||
    { echo "no baselines.sh and gen_repo.py in $tools: set BENCH_TOOLS" >&2; exit 1; }
runs=${RUNS:-3}
sizes=${SIZES:-1000000 20000000}
cache=${CACHE:-$here/../cache}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
work="$cache/work.$$"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work"
unset _WQSC WQ_TEST_FAULT WQ_TEST_SORT_MEMORY WQ_TEST_SORT_WIDE WQ_TEST_SORT_BATCH
export LC_ALL=C

# The repository of n entries (and its volume catalog NEWVOL.WQ), made once.
repository() {  # n
    local repo="$cache/R$1.WQB" cat="$cache/NEWVOL$1.WQ"
    if [ ! -f "$repo" ] || [ ! -f "$cat" ]; then
        python3 "$tools/gen_repo.py" "$1" "$repo.part" --catalog "$cat" --catalog-entries 100000 >&2
        mv "$repo.part" "$repo"
    fi
    echo "$repo"
}

# Room for the repository, its copy under work, the new repository and the index.
room_for() {  # n
    local need=$(( $1 * 120 * 4 / 1024 )) free
    [ -f "$cache/R$1.WQB" ] && need=$(( need * 3 / 4 ))
    free=$(df -Pk "$cache" | awk 'NR == 2 { print $4 }')
    [ "$free" -gt "$need" ]
}

reset() {  # repository
    rm -f "$work"/*
    cp "$1" "$work/STOCK.WQB"
    cp "$catalog" "$work/NEWVOL.WQ"
    # An update replaces a volume the repository holds: DISK0500, from this catalog.
    cp "$catalog" "$work/DISK0500.WQ"
}

# One timed run in $work: "seconds peak-KiB".
timed() {  # command...
    ( cd "$work" && /usr/bin/time -f "%e %M" -o "$work/.time" "$@" >/dev/null 2>&1 </dev/null ) || true
    cat "$work/.time"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Runs a and b alternately, RUNS times each, from a fresh copy; prints the
# medians: "a-seconds a-KiB b-seconds b-KiB". After each run of a, check_a (if
# set) names a file of $work whose checksum is kept in $work/.sum_a; same for b.
side_by_side() {  # repository "a command" "b command"
    local i ta="" tb="" ma="" mb="" out
    for ((i = 0; i < runs; i++)); do
        reset "$1"; out=$(eval timed "$2"); ta+="${out% *}"$'\n'; ma+="${out#* }"$'\n'
        [ -n "${check_a:-}" ] && md5sum < "$work/$check_a" > "$cache/.sum_a"
        reset "$1"; out=$(eval timed "$3"); tb+="${out% *}"$'\n'; mb+="${out#* }"$'\n'
        [ -n "${check_b:-}" ] && md5sum < "$work/$check_b" > "$cache/.sum_b"
    done
    echo "$(printf '%s' "$ta" | median) $(printf '%s' "$ma" | median) $(printf '%s' "$tb" | median) $(printf '%s' "$mb" | median)"
}

report() {  # label a-name b-name "a-s a-KiB b-s b-KiB" [same]
    set -- "$1" "$2" "$3" $4 "${5:-}"
    printf '%-30s %-9s %7.2fs %8s KiB   %-9s %7.2fs %8s KiB   ratio %5.2f %s\n' "$1" "$2" "$4" "$5" "$3" "$6" "$7" \
        "$(awk -v a="$4" -v b="$6" 'BEGIN { print (b > 0) ? a / b : 0 }')" "$8"
}

same_outputs() {
    if cmp -s "$cache/.sum_a" "$cache/.sum_b"; then echo "output same"; else echo "output DIFFERENT"; fi
}

# The pipeline's sort at its best on this repository: each -S (twice and four
# times the repository) with each --parallel (4, 8, every core), one run each of
# the sort by volume then name; the fastest flags.
tuned_flags() {  # repository
    local bytes best="" best_t="" t s p cores
    bytes=$(wc -c < "$1")
    cores=$(nproc)
    for s in $(( bytes * 2 / 1048576 ))M $(( bytes * 4 / 1048576 ))M; do
        for p in 4 8 "$cores"; do
            reset "$1"
            t=$(eval timed "env SORT_FLAGS=\"-S$s --parallel=$p\" $base sb STOCK")
            t=${t% *}
            if [ -z "$best_t" ] || awk -v a="$t" -v b="$best_t" 'BEGIN { exit !(a < b) }'; then
                best="-S$s --parallel=$p" best_t=$t
            fi
        done
    done
    echo "$best"
}

# The physical limit of a rewrite: the repository read, written, synced and
# renamed, as a delete or an update does with it.
limit="dd if=STOCK.WQB of=.LIMIT bs=1M conv=fsync status=none && mv .LIMIT LIMIT.WQB"

declare -A sort_time
for n in $sizes; do
    if ! room_for "$n"; then
        echo "$n entries: skipped, the disk under $cache lacks room for about $(( n * 480 / 1000000 )) MB"
        continue
    fi
    repo=$(repository "$n")
    catalog="$cache/NEWVOL$n.WQ"
    runs=${RUNS:-3}
    [ "$n" -gt 1000000 ] && runs=${RUNS_LARGE:-1}
    echo "$n entries, $(wc -c < "$repo") bytes, $runs runs each (medians), load average $(cut -d' ' -f1-3 /proc/loadavg)"
    base="$tools/baselines.sh"
    total=0
    tuned=$(tuned_flags "$repo")
    echo "tuned sort: $tuned"
    for cmd in sv sf sb sl ss; do
        check_a="" check_b=""
        r=$(side_by_side "$repo" "$wqbk $cmd STOCK" "$base $cmd STOCK")
        report "sort $cmd" wqbk pipeline "$r"
        total=$(awk -v t="$total" -v a="${r%% *}" 'BEGIN { print t + a }')
        report "sort $cmd" wqbk tuned "$(side_by_side "$repo" "$wqbk $cmd STOCK" "env SORT_FLAGS=\"$tuned\" $base $cmd STOCK")"
    done
    sort_time[$n]=$total
    if [ "$n" -le 1000000 ]; then
        check_a="" check_b=""
        report "extract one volume" wqbk grep "$(side_by_side "$repo" "$wqbk e STOCK DISK0500 --yes" "$base e STOCK DISK0500")"
        report "delete one volume" wqbk sed "$(side_by_side "$repo" "$wqbk d STOCK DISK0500" "$base d STOCK DISK0500")"
        report "update (catalog of 100,000)" wqbk sed+awk "$(side_by_side "$repo" "$wqbk u STOCK DISK0500" "$base u STOCK DISK0500")"
        report "add (catalog of 100,000)" wqbk awk "$(side_by_side "$repo" "$wqbk a STOCK NEWVOL" "$base a STOCK NEWVOL")"
        report "extract one volume" wqbk limit "$(side_by_side "$repo" "$wqbk e STOCK DISK0500 --yes" "sh -c '$limit'")"
        report "delete one volume" wqbk limit "$(side_by_side "$repo" "$wqbk d STOCK DISK0500" "sh -c '$limit'")"
        report "update (catalog of 100,000)" wqbk limit "$(side_by_side "$repo" "$wqbk u STOCK DISK0500" "sh -c '$limit'")"
    fi
    # The index on its file against the index in memory: time, memory, bytes. Only
    # the tests' copy of wqbk (test-bin/, in a build with the tests) takes the
    # setting that forces the index onto its file; both sides run that copy.
    for cmd in sv sf sb sl ss; do
        check_a=STOCK.WQB check_b=STOCK.WQB
        r=$(side_by_side "$repo" "env WQ_TEST_SORT_MEMORY=0 $wqbk_hooks $cmd STOCK" "$wqbk_hooks $cmd STOCK")
        report "sort $cmd, index on its file" file memory "$r" "$(same_outputs)"
    done
    check_a="" check_b=""
    if [ "$n" -le 1000000 ] && command -v script >/dev/null; then
        r=$(side_by_side "$repo" "script -qfec '$wqbk sv STOCK' /dev/null" "$wqbk sv STOCK")
        report "sort sv, output on a pty" pty redirected "$r"
    fi
done

set -- $sizes
if [ $# -ge 2 ] && [ -n "${sort_time[$1]:-}" ] && [ -n "${sort_time[$2]:-}" ]; then
    awk -v n1="$1" -v n2="$2" -v t1="${sort_time[$1]}" -v t2="${sort_time[$2]}" 'BEGIN {
        k = log(n2 / n1)
        printf "five sorts: %.1f s at %d, %.1f s at %d: time grows as n^%.3f (n log n: n^%.3f)\n",
            t1, n1, t2, n2, log(t2 / t1) / k, log(n2 * log(n2) / (n1 * log(n1))) / k }'
fi
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
