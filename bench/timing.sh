# Timing shared by the benchmarks whose runs last a fraction of a second, sourced
# after $work is set. quickest N CMD1 CMD2 runs the two commands in turn N times
# each in $work, timed to the nanosecond, and prints the quickest of each as
# "s1 s2" (a busy machine only ever adds time).
now() { date +%s%N; }

quickest() {
    n=$1 a=0 b=0
    shift
    for i in $(seq "$n"); do
        t=$(now); (cd "$work" && sh -c "$1" >/dev/null 2>&1); t=$(($(now) - t))
        [ $a = 0 ] || [ $t -lt $a ] && a=$t
        t=$(now); (cd "$work" && sh -c "$2" >/dev/null 2>&1); t=$(($(now) - t))
        [ $b = 0 ] || [ $t -lt $b ] && b=$t
    done
    awk -v a=$a -v b=$b 'BEGIN { printf "%.3f %.3f\n", a / 1e9, b / 1e9 }'
}
