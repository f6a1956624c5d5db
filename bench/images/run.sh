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

# Both runs of the floppy last a few milliseconds, about what a shell and date
# add to each timing: the two programs are started straight from one process
# instead, in turn, and timed there, each run's processor time taken from the
# system's accounting of it. The quickest wall times are compared as before,
# the medians beside them.
python3 - "$work" "$wqcat" 101 <<'PY'
import os, statistics, sys, time
work, wqcat, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
def timed(argv, out):
    null = os.open("/dev/null", os.O_RDONLY)
    sink = os.open(os.path.join(work, out), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    start = time.perf_counter_ns()
    pid = os.posix_spawnp(argv[0], argv, dict(os.environ),
                          file_actions=[(os.POSIX_SPAWN_DUP2, null, 0), (os.POSIX_SPAWN_DUP2, sink, 1),
                                        (os.POSIX_SPAWN_DUP2, sink, 2)])
    _, status, usage = os.wait4(pid, 0)
    wall = (time.perf_counter_ns() - start) / 1e9
    os.close(null)
    os.close(sink)
    if status != 0:
        sys.exit("%s ended with status %d" % (argv[0], status))
    return wall, usage.ru_utime + usage.ru_stime
os.chdir(work)
mine = [wqcat, "--yes", "floppy.img"]
theirs = ["mdir", "-/", "-a", "-i", "floppy.img", "::/"]
a, b = [], []
for _ in range(runs):
    a.append(timed(mine, "wqcat.out"))
    b.append(timed(theirs, "mdir.out"))
entries = sum(1 for _ in open("FLOPPY.WQ", "rb")) // 3
ms = lambda x: "%.2f ms" % (x * 1000)
qa, qb = min(w for w, _ in a), min(w for w, _ in b)
ma, mb = statistics.median(w for w, _ in a), statistics.median(w for w, _ in b)
ca, cb = statistics.median(c for _, c in a), statistics.median(c for _, c in b)
print("floppy 1.44 MB: wqcat %s   mdir -/ -a %s   ratio %.2f (goal <= 0.5)   (%d entries catalogued)"
      % (ms(qa), ms(qb), qa / qb, entries))
print("  medians of %d runs: wall wqcat %s, mdir %s, ratio %.2f;  cpu wqcat %s, mdir %s, ratio %.2f"
      % (runs, ms(ma), ms(mb), ma / mb, ms(ca), ms(cb), ca / cb if cb else 0))
PY

mine="'$wqcat' --yes cd.iso </dev/null"
theirs="xorriso -indev cd.iso -find / > find.out"
set -- $(quickest 5 "$mine" "$theirs")
entries=$(($(wc -l < "$work/BENCHCD.WQ") / 3))
ratio=$(awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }')
printf 'ISO %s MB, %s files: wqcat %ss   xorriso -find %ss   ratio %s (goal <= 1.0)   (%s entries catalogued)\n' \
    "$(($(stat -c %s "$work/cd.iso") / 1048576))" "$files" "$1" "$2" "$ratio" "$entries"
