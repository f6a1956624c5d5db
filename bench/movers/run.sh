#!/bin/sh
# wqmv of 10,000 files (each with a comment) from one directory into another,
# beside mv of the same files: what carrying the comments costs, its two synced
# replacements of INFO.WQN included. BUILD (default build) holds bin/wqmv;
# BENCH_DIR (default /var/tmp) is where the directories are made; N the files;
# ROUNDS the runs of each, the best kept.
set -eu
build=${1:-build}
wqmv=$(cd "$build/bin" && pwd)/wqmv
n=${N:-10000}
rounds=${ROUNDS:-5}
base=$(mktemp -d "${BENCH_DIR:-/var/tmp}/wqmv-bench.XXXXXX")
trap 'rm -rf "$base"' EXIT

# src/ with n files F00000.TXT ... and an INFO.WQN of a record for each; dst/ empty.
setup() {
    rm -rf "$base/src" "$base/dst"
    mkdir "$base/src" "$base/dst"
    python3 - "$base/src" "$n" <<'PY'
import os, sys
d, n = sys.argv[1], int(sys.argv[2])
recs = []
for i in range(n):
    name = "F%05d.TXT" % i
    open(os.path.join(d, name), "wb").close()
    recs.append(name.encode().ljust(12, b"\0") + ("comment of file %d" % i).encode().ljust(65, b"\0"))
open(os.path.join(d, "INFO.WQN"), "wb").write(b"".join(recs))
PY
    sync
}

# Seconds of the best of the rounds of: cd base && $*
best() {
    b=""
    for r in $(seq "$rounds"); do
        setup
        t0=$(date +%s.%N)
        (cd "$base" && sh -c "$1")
        t1=$(date +%s.%N)
        t=$(echo "$t1 - $t0" | bc)
        if [ -z "$b" ] || [ "$(echo "$t < $b" | bc)" = 1 ]; then b=$t; fi
    done
    echo "$b"
}

mv_t=$(best 'mv src/F*.TXT dst/')
wqmv_t=$(best "'$wqmv' src/F*.TXT dst/")
# The check that the comments did follow.
setup
(cd "$base" && "$wqmv" src/F*.TXT dst/)
carried=$(( $(stat -c %s "$base/dst/INFO.WQN") / 77 ))
left=$(( $(stat -c %s "$base/src/INFO.WQN") / 77 ))
printf 'files: %s (records carried: %s, left behind: %s)\n' "$n" "$carried" "$left"
printf 'mv:    %.3f s\n' "$mv_t"
printf 'wqmv:  %.3f s\n' "$wqmv_t"
printf 'comment work: %.3f s = %.2f x mv (goal: at most 3 x)\n' \
    "$(echo "$wqmv_t - $mv_t" | bc)" "$(echo "($wqmv_t - $mv_t) / $mv_t" | bc -l)"
