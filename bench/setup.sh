# Shared set-up of the wqbk benchmarks, sourced with the script's arguments:
#   [build-dir] [entries ...]   (default: build 100000 1000000)
# Sets build, sizes, wqbk and a scratch folder work (removed at exit), and
# defines measure: a command run in $work, printed as "seconds peak-KiB".
build=$(cd "${1:-$here/../../build}" && pwd)
[ $# -gt 0 ] && shift
sizes=${*:-100000 1000000}
wqbk="$build/bin/wqbk"
[ -x "$wqbk" ] || { echo "no $wqbk: build first" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/wqbk-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
unset _WQSC WQ_TEST_FAULT WQ_TEST_SORT_MEMORY WQ_TEST_SORT_WIDE WQ_TEST_SORT_BATCH

measure() {
    ( cd "$work" && /usr/bin/time -f "%e %M" -o "$work/time.out" sh -c "$1" >/dev/null 2>&1 )
    cat "$work/time.out"
}
