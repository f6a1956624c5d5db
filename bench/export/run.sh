#!/bin/sh
# The comments out to today's tools, timed beside the plain tools that would do
# the same work:
#  - wqbk x REPO csv on a repository of 1,000,000 entries (gen_repo.py) beside
#    awk writing the same CSV (csv.awk, its output compared byte for byte);
#    goal: wqbk / awk <= 0.6;
#  - wqn2txt --xattr on a directory of 100,000 commented files beside a Python
#    loop calling os.setxattr with the same values; each run starts from files
#    without the attribute; goal: wqn2txt / Python <= 1.0.
#   bench/export/run.sh [build-dir] [entries [files]]    (default: build 1000000 100000)
# Quickest of three runs each, on a warm cache, in the C locale.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
entries=${2:-1000000}
files=${3:-100000}
gen=${GEN_REPO:-${BENCH_TOOLS:-$here/../../../shared/bench}/gen_repo.py}
work=$(mktemp -d "${TMPDIR:-/tmp}/wq-export-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export LC_ALL=C
. "$here/../timing.sh"

python3 "$gen" "$entries" "$work/STOCK.WQB" 2>/dev/null
python3 "$here/cp437_table.py" > "$work/glyphs.awk"
mine="$build/bin/wqbk x STOCK csv > mine.csv"
theirs="awk -f glyphs.awk -f $here/csv.awk STOCK.WQB > theirs.csv"
set -- $(quickest 3 "$mine" "$theirs")
cmp -s "$work/mine.csv" "$work/theirs.csv" && same="same CSV" || same="CSVS DIFFER"
printf '%s entries, %s MB: wqbk x csv %ss   awk %ss   ratio %s   (%s, %s MB)\n' "$entries" \
    $(($(stat -c %s "$work/STOCK.WQB") / 1000000)) "$1" "$2" \
    "$(awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }')" "$same" $(($(stat -c %s "$work/mine.csv") / 1000000))
rm -f "$work"/*.csv "$work/STOCK.WQB"

# The directory: 8.3 names, comments of 20 to 65 characters, some code page 437.
mkdir "$work/d"
python3 - "$work/d" "$files" "$work/values.tsv" <<'PY'
import os, random, sys
d, n, values = sys.argv[1], int(sys.argv[2]), sys.argv[3]
rng = random.Random(7)
words = "disk game utility demo shareware source text picture driver patch caf\x82 gr\x81n".split()
info = bytearray()
with open(values, "wb") as v:
    for i in range(n):
        name = "F%07d.TXT" % i
        open(os.path.join(d, name), "wb").close()
        comment = " ".join(rng.choice(words) for _ in range(rng.randint(3, 9)))[:65].encode("latin-1")
        info += name.encode().ljust(12, b"\0") + comment.ljust(65, b"\0")
        v.write(name.encode() + b"\t" + comment.decode("cp437").encode("utf-8") + b"\n")
open(os.path.join(d, "INFO.WQN"), "wb").write(info)
PY
cat > "$work/set.py" <<'PY'
import os, sys
d = sys.argv[1]
for line in open(sys.argv[2], "rb"):
    name, value = line.rstrip(b"\n").split(b"\t", 1)
    os.setxattr(os.path.join(d, name.decode()), "user.xdg.comment", value, follow_symlinks=False)
PY
cat > "$work/clear.py" <<'PY'
import os, sys
d = sys.argv[1]
for name in os.listdir(d):
    try:
        os.removexattr(os.path.join(d, name), "user.xdg.comment", follow_symlinks=False)
    except OSError:
        pass
PY
if ! python3 -c "import os, sys; os.setxattr(sys.argv[1], 'user.xdg.comment', b'x')" "$work/d/INFO.WQN" 2>/dev/null; then
    echo "$work takes no user attributes: wqn2txt --xattr not timed"
    exit 0
fi
a=0 b=0
for i in 1 2 3; do
    python3 "$work/clear.py" "$work/d"
    t=$(now); "$build/bin/wqn2txt" --xattr --quiet "$work/d" >/dev/null; t=$(($(now) - t))
    [ $a = 0 ] || [ $t -lt $a ] && a=$t
    python3 "$work/clear.py" "$work/d"
    t=$(now); python3 "$work/set.py" "$work/d" "$work/values.tsv"; t=$(($(now) - t))
    [ $b = 0 ] || [ $t -lt $b ] && b=$t
done
set -- $(awk -v a=$a -v b=$b 'BEGIN { printf "%.3f %.3f %.2f\n", a / 1e9, b / 1e9, a / b }')
printf '%s files: wqn2txt --xattr %ss   Python os.setxattr loop %ss   ratio %s\n' "$files" "$1" "$2" "$3"
