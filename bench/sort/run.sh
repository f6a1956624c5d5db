#!/bin/sh
# The five sorts of wqbk on large generated repositories, timed side by side
# with the same sort done by GNU sort on the same file: each entry joined into
# one line, LC_ALL=C sort on the key's character range, the lines split again.
#   bench/sort/run.sh [build-dir] [entries ...]     (default: build 100000 1000000)
# Prints, per size and command: seconds and peak memory of each, the ratio
# wqbk / pipeline (below 1: wqbk is faster), and whether both outputs give the
# same sequence of keys.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../setup.sh"

reset() {
    rm -f "$work"/STOCK.WQB "$work"/STOCK.BAK "$work"/STOCK.IDX
    cp "$work/pristine.wqb" "$work/STOCK.WQB"
}

# The key columns of every entry's first line, in the order of the file.
keys() {  # first-column width
    awk -v c="$1" -v w="$2" 'BEGIN { RS = "\r\n" } NR % 3 == 1 { print substr($0, c, w) }' \
        "$work/STOCK.WQB" | md5sum
}

join='awk '\''BEGIN { RS = "\r\n"; ORS = "" } { printf "%s%s", $0, (NR % 3 == 0) ? "\n" : "\001" }'\'' STOCK.WQB'
split='awk '\''BEGIN { FS = "\001"; ORS = "\r\n" } { print $1; print $2; print $3 }'\'''

soh=$(printf '\001')

compare() {  # command sort-keys key-column key-width
    reset
    set -- "$@" $(measure "$wqbk $1 STOCK")
    mine=$(keys "$3" "$4")
    reset
    set -- "$@" $(measure "$join | LC_ALL=C sort -s -t '$soh' $2 | $split > STOCK.BAK && rm STOCK.WQB && mv STOCK.BAK STOCK.WQB")
    theirs=$(keys "$3" "$4")
    same=same; [ "$mine" = "$theirs" ] || same=DIFFERENT
    ratio=$(awk -v a="$5" -v b="$7" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }')
    printf '%-3s %9s  wqbk %6ss %8s KiB   sort %6ss %8s KiB   ratio %s   keys %s\n' \
        "$1" "$entries" "$5" "$6" "$7" "$8" "$ratio" "$same"
}

for entries in $sizes; do
    ( cd "$work" && awk -v entries="$entries" -v volumes=1000 -v catalog=0 \
        -v repository=pristine.wqb -v volume=/dev/null -f "$here/../transfer/generate.awk" )
    printf '%s entries, %s bytes\n' "$entries" "$(wc -c < "$work/pristine.wqb")"
    compare sv "-k1.1,1.9" 1 9
    compare sf "-k1.12,1.23" 12 12
    compare sb "-k1.1,1.23" 1 23
    compare sl "-k1.27,1.33r" 27 7
    compare ss "-k1.27,1.33" 27 7
done
