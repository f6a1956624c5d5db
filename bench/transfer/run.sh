#!/bin/sh
# Extract, delete and add of one volume on large repositories, timed side by
# side with the same work done by an awk pipeline on the same files.
#   bench/transfer/run.sh [build-dir] [entries ...]     (default: build 100000 1000000)
# Prints, per size and command: seconds and peak memory of each, and the ratio
# wqbk / pipeline (below 1: wqbk is faster).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../setup.sh"

reset() {
    rm -f "$work"/STOCK.WQB "$work"/STOCK.BAK "$work"/VOL0500.WQ
    cp "$work/pristine.wqb" "$work/STOCK.WQB"
}

# The pipelines: the same three-line grouping, key test and conversions.
head='BEGIN { RS = "\r\n"; ORS = "\r\n" }
NR % 3 == 1 { m = (toupper(substr($0, 1, 8)) == "VOL0500:"); l1 = $0; next }
NR % 3 == 2 { l2 = $0; next }'
awk_extract="awk '$head
m { d = substr(l2, 12); if (d == \" (root)\") d = \" \\\\\"; print substr(l1, 12); print d; print substr(\$0, 12) }' STOCK.WQB > VOL0500.WQ"
awk_delete="awk '$head
!m { print l1; print l2; print }' STOCK.WQB > STOCK.BAK && rm STOCK.WQB && mv STOCK.BAK STOCK.WQB"
awk_add="awk 'BEGIN { RS = \"\r\n\"; ORS = \"\r\n\" }
NR % 3 == 1 { printf \"%-9s  %s\r\n\", \"NEWVOL:\", \$0; next }
NR % 3 == 2 { if (\$0 == \" \\\\\") \$0 = \" (root)\"; print \"           \" \$0; next }
{ print \"           \" \$0 }' NEWVOL.WQ >> STOCK.WQB"

compare() {  # label wqbk-command pipeline check-file
    reset
    set -- "$1" "$2" "$3" "$4" $(measure "$2")
    mine=$(md5sum < "$work/$4")
    reset
    set -- "$@" $(measure "$3")
    theirs=$(md5sum < "$work/$4")
    same=same; [ "$mine" = "$theirs" ] || same=DIFFERENT
    ratio=$(awk -v a="$5" -v b="$7" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }')
    printf '%-8s %9s  wqbk %6ss %7s KiB   awk %6ss %7s KiB   ratio %s   output %s\n' \
        "$1" "$entries" "$5" "$6" "$7" "$8" "$ratio" "$same"
}

for entries in $sizes; do
    ( cd "$work" && awk -v entries="$entries" -v volumes=1000 -v catalog=10000 \
        -v repository=pristine.wqb -v volume=NEWVOL.WQ -f "$here/generate.awk" )
    compare extract "$wqbk e STOCK VOL0500" "$awk_extract" VOL0500.WQ
    compare delete "$wqbk d STOCK VOL0500" "$awk_delete" STOCK.WQB
    compare add "$wqbk a STOCK NEWVOL" "$awk_add" STOCK.WQB
done
