#!/usr/bin/env bash
# Lists a directory of 10,000 files with a full comment file (851 records) and
# reports the time and peak memory of wqn, plain and with -g.
set -euo pipefail
bin=${1:-build/bin}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
python3 - "$dir" <<'PY'
import os, sys
d = sys.argv[1]
for i in range(10000):
    open(os.path.join(d, "F%07d.TXT" % i), "wb").write(b"x" * (i % 5000))
recs = bytearray()
for i in range(851):
    name = ("F%07d.TXT" % (i * 11)).encode()
    rec = bytearray(77)
    rec[:len(name)] = name
    c = ("comment number %d" % i).encode()
    rec[12:12 + len(c)] = c
    recs += rec
open(os.path.join(d, "INFO.WQN"), "wb").write(recs)
PY
for opts in "" "-g"; do
  /usr/bin/time -f "wqn $opts: %e s, %M KiB peak" "$bin/wqn" $opts "$dir" >/dev/null </dev/null || true
done
