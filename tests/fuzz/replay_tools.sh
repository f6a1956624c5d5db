#!/bin/bash
# Runs the built tools as processes over fuzz corpora, each input taken as a
# damaged file of the kind it stands for: catalogs and repositories for wqbk and
# wqed, INFO.WQN and DIRNOTES.DN images for wqn and dn2wqn, captured listings
# for txt2wqn, key inputs as typed keys. Reports every crash, sanitizer report
# and run of more than 10 seconds; the tools should come from a sanitizer build.
#
#   replay_tools.sh BIN_DIR CORPUS_ROOT [SHARD SHARDS]
#
# CORPUS_ROOT holds catalog/, comment_store/, capture_line/ and key_decoder/.
set -u
bin=$1; root=$2; shard=${3:-0}; shards=${4:-1}
runs=0; found=0; i=0
keys=( "$root"/key_decoder/* )

check() {  # what, then the command; input from standard input
    local what=$1; shift
    timeout 10 "$@" > out.txt 2> err.txt
    local rc=$?
    runs=$((runs + 1))
    if [ $rc -ge 124 ] || grep -q "Sanitizer\|runtime error" err.txt; then
        found=$((found + 1))
        echo "FOUND (status $rc) $what: $*"
    fi
}

mine() { i=$((i + 1)); [ $((i % shards)) -eq "$shard" ]; }
enter() { work=$(mktemp -d "${TMPDIR:-/tmp}/wqreplay.XXXXXX"); cd "$work"; }
leave() { cd /; rm -rf "$work"; }
# At most 40 keys: each refused key beeps for 100 ms.
some_keys() { head -c 40 "${keys[$((i % ${#keys[@]}))]}" > KEYS; }

for f in "$root"/catalog/*; do
    mine || continue; enter; some_keys
    cp "$f" R.WQB
    for s in sv sf sb sl ss; do check "$f" "$bin/wqbk" $s R < /dev/null; done
    cp "$f" R.WQB; check "$f" env WQ_TEST_SORT_MEMORY=0 "$bin/wqbk" sb R < /dev/null
    cp "$f" R.WQB; check "$f" env WQ_TEST_SORT_WIDE=1 "$bin/wqbk" sl R < /dev/null
    cp "$f" R.WQB; check "$f" "$bin/wqbk" e R V < /dev/null
    cp "$f" R.WQB; check "$f" "$bin/wqbk" d R V < /dev/null
    for c in a u; do cp "$f" R.WQB; cp "$f" V.WQ; check "$f" "$bin/wqbk" $c R V < /dev/null; done
    cp "$f" V.WQ; rm -f V.BAK; check "$f" "$bin/wqed" V < KEYS
    cp "$f" R.WQB; rm -f R.BAK; check "$f" "$bin/wqed" .R < KEYS
    leave
done
for f in "$root"/comment_store/*; do
    mine || continue; enter; some_keys
    tail -c +3 "$f" > INFO.WQN; head -c 40 "$f" > README.TXT; cp "$f" PIC.GIF; mkdir SUB
    for o in "" -g -p; do check "$f" "$bin/wqn" $o < /dev/null; done
    check "$f" "$bin/wqn" -e < KEYS
    tail -c +3 "$f" > INFO.WQN; check "$f" "$bin/wqn" -r < /dev/null
    tail -c +3 "$f" > DIRNOTES.DN; check "$f" "$bin/dn2wqn" . < /dev/null
    leave
done
for f in "$root"/capture_line/* "$root"/catalog/*; do
    mine || continue; enter
    touch README.TXT A x.c; mkdir SUB; cp "$f" LIST.TXT
    check "$f" "$bin/txt2wqn" . LIST.TXT < /dev/null
    leave
done
echo "runs=$runs found=$found"
[ "$found" -eq 0 ]
