#!/bin/sh
# Two builds of wqbk side by side on the same repository: delete, update, add
# and the five sorts, each run alternately by both, the median of the runs.
#   bench/files/ab.sh OLD-BUILD NEW-BUILD [entries [runs [catalog-entries ...]]]
#                                        (default: 1000000 5 10000)
# Before each run the repository is copied afresh and everything synced, so
# that a sync of the run pays for its own writes only. The time that NEW spends
# in fsync is measured apart (strace -T on the sync calls, the median of three
# more runs), and the ratio is also given without it. The add runs once per catalog size, to show
# that its cost follows the volume, not the repository.
# Needs python3, strace and gen_repo.py: GEN_REPO, or the one in BENCH_TOOLS
# (default: ../shared/bench beside the project).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
old=$(cd "$1" && pwd)/bin/wqbk
new=$(cd "$2" && pwd)/bin/wqbk
entries=${3:-1000000}
runs=${4:-5}
shift $(( $# < 4 ? $# : 4 ))
catalogs=${*:-10000}
gen=${GEN_REPO:-${BENCH_TOOLS:-$here/../../../shared/bench}/gen_repo.py}
for b in "$old" "$new"; do [ -x "$b" ] || { echo "no $b" >&2; exit 1; }; done
work=$(mktemp -d "${TMPDIR:-/tmp}/wqbk-ab.XXXXXX")
trap 'rm -rf "$work"' EXIT
unset _WQSC WQ_TEST_FAULT WQ_TEST_SORT_MEMORY WQ_TEST_SORT_WIDE

python3 "$gen" "$entries" "$work/pristine.wqb" --catalog "$work/pristine.wq" \
    --catalog-entries 10000 2>/dev/null
printf '%s entries, %s bytes; %s runs each, medians in seconds\n' \
    "$entries" "$(wc -c < "$work/pristine.wqb")" "$runs"

reset() {
    rm -f "$work"/STOCK.WQB "$work"/STOCK.BAK "$work"/STOCK.IDX "$work"/.STOCK*
    cp "$work/pristine.wqb" "$work/STOCK.WQB"
    sync
}

seconds() {  # binary args...: wall-clock seconds of one run
    b=$1; shift
    reset
    t0=$(date +%s%N)
    ( cd "$work" && "$b" "$@" </dev/null >/dev/null 2>&1 ) || true
    t1=$(date +%s%N)
    awk -v d=$((t1 - t0)) 'BEGIN { printf "%.4f", d / 1e9 }'
}

median() { tr ' ' '\n' | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Seconds inside fsync and fdatasync in a run of the new build (the median of
# three), and how many calls.
sync_seconds() {
    for k in 1 2 3; do
        reset
        ( cd "$work" && strace -f -qq -e trace=fsync,fdatasync -T -o "$work/strace.out" "$new" "$@" \
            </dev/null >/dev/null 2>&1 ) || true
        awk -F'<' '/fsync|fdatasync/ { sub(/>.*/, "", $NF); s += $NF; n++ }
            END { printf "%.4f %d\n", s, n }' "$work/strace.out"
    done | sort -n | sed -n 2p
}

compare() {  # label args...
    label=$1; shift
    a="" b=""
    i=0
    while [ $i -lt "$runs" ]; do
        if [ $((i % 2)) -eq 0 ]; then
            a="$a $(seconds "$old" "$@")"; b="$b $(seconds "$new" "$@")"
        else
            b="$b $(seconds "$new" "$@")"; a="$a $(seconds "$old" "$@")"
        fi
        i=$((i + 1))
    done
    ma=$(echo $a | median); mb=$(echo $b | median)
    set -- $(sync_seconds "$@")
    awk -v l="$label" -v a="$ma" -v b="$mb" -v s="$1" -v n="$2" 'BEGIN {
        printf "%-10s old %7.4f  new %7.4f  ratio %.3f   %d syncs %.4f s   new without them %7.4f  ratio %.3f\n",
            l, a, b, (a > 0 ? b / a : 0), n, s, b - s, (a > 0 ? (b - s) / a : 0) }'
}

# A volume that the repository holds, and its catalog for the update.
vol=DISK0500
( cd "$work" && cp pristine.wqb STOCK.WQB && "$new" e STOCK "$vol" >/dev/null )
printf '%s holds %s entries\n' "$vol" "$(( $(wc -l < "$work/$vol.WQ") / 3 ))"

compare delete d STOCK "$vol"
compare update u STOCK "$vol"
for m in $catalogs; do
    python3 - "$work/pristine.wq" "$m" "$work/NEWVOL.WQ" <<'EOF'
import sys
src, m, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
lines = open(src, "rb").read().split(b"\r\n")[:-1]
k = len(lines) // 3
rows = [lines[(i % k) * 3:(i % k) * 3 + 3] for i in range(m)]
open(out, "wb").write(b"".join(b"\r\n".join(r) + b"\r\n" for r in rows))
EOF
    compare "add $m" a STOCK NEWVOL
done
for s in sv sf sb sl ss; do compare "$s" "$s" STOCK; done
