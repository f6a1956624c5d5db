#!/bin/sh
# wqcat on disk images, timed side by side with the tools that list the same
# images without mounting them:
#  - a 1.44 MB floppy image (FAT12) of 200 files in 9 directories, a comment file
#    in each, beside mdir -/ -a of the whole image (goal: wqcat <= 0.5x);
#  - a 650 MB ISO 9660 image of 20,000 files in 100 directories (Rock Ridge and
#    Joliet names too), beside xorriso -find of it (goal: wqcat <= 1.0x).
#   bench/images/run.sh [build-dir] [iso-files] [iso-mb]   (default: build 20000 650)
# Each pair runs in turn on a warm cache, the quickest run of each kept. Needs
# dosfstools, mtools and xorriso, and room for the ISO image in $TMPDIR.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
files=${2:-20000}
megabytes=${3:-650}
wqcat="$build/bin/wqcat"
[ -x "$wqcat" ] || { echo "no $wqcat: build first" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/images-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1

# Comment records for the files of one directory: 12-byte name, 65-byte comment.
python3 - "$work" "$files" "$megabytes" <<'PY'
import os, sys
work, files, megabytes = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def record(name, comment):
    return name.encode().ljust(12, b"\0") + comment.encode().ljust(65, b"\0")
def tree(root, dirs, per_dir, size_of):
    for d in range(dirs):
        path = os.path.join(root, "D%02d" % (d // 10), "SUB%03d" % d) if dirs > 10 else os.path.join(root, "DIR%d" % d)
        os.makedirs(path, exist_ok=True)
        recs = b""
        for f in range(per_dir):
            name = "F%03d%03d.%s" % (d, f, ("TXT", "EXE", "DOC", "ZIP")[f % 4])
            with open(os.path.join(path, name), "wb") as out:
                out.truncate(size_of(d, f))
            recs += record(name, "comment of file %d in directory %d" % (f, d))
        open(os.path.join(path, "INFO.WQN"), "wb").write(recs)
# The floppy: 9 directories of 22 files, about 1 MB in all.
tree(os.path.join(work, "floppy"), 9, 22, lambda d, f: (d * 131 + f * 977) % 9000)
# The CD: files of sizes around the mean that fills it.
mean = megabytes * 1024 * 1024 // files
tree(os.path.join(work, "cd"), files // 200, 200, lambda d, f: mean // 2 + (d * 7919 + f * 104729) % mean)
PY

mkfs.fat -C -n FLOPPY "$work/floppy.img" 1440 >/dev/null
mcopy -s -i "$work/floppy.img" "$work"/floppy/* ::/
xorriso -outdev "$work/cd.iso" -volid BENCHCD -joliet on -map "$work/cd" / >/dev/null 2>&1
rm -rf "$work/floppy" "$work/cd"

. "$here/../timing.sh"

mine="'$wqcat' --yes floppy.img </dev/null"
theirs="mdir -/ -a -i floppy.img ::/ > mdir.out"
set -- $(quickest 20 "$mine" "$theirs")
entries=$(($(wc -l < "$work/FLOPPY.WQ") / 3))
ratio=$(awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }')
printf 'floppy 1.44 MB: wqcat %ss   mdir -/ -a %ss   ratio %s (goal <= 0.5)   (%s entries catalogued)\n' \
    "$1" "$2" "$ratio" "$entries"

mine="'$wqcat' --yes cd.iso </dev/null"
theirs="xorriso -indev cd.iso -find / > find.out"
set -- $(quickest 5 "$mine" "$theirs")
entries=$(($(wc -l < "$work/BENCHCD.WQ") / 3))
ratio=$(awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }')
printf 'ISO %s MB, %s files: wqcat %ss   xorriso -find %ss   ratio %s (goal <= 1.0)   (%s entries catalogued)\n' \
    "$(($(stat -c %s "$work/cd.iso") / 1048576))" "$files" "$1" "$2" "$ratio" "$entries"
