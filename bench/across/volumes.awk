# What wqbk l counts, by awk: for each volume in the order the repository
# first names it (names without case), its entries, files, directories, bytes
# and the newest file's date; then the total. Sizes may be K, M or T of whole
# KiB, MiB and TiB; dates 1995-03-14 or 03-14-95, times 12:34 or 9:05p.
BEGIN { RS = "\r\n" }
NR % 3 != 1 { next }
{
    key = substr($0, 1, 9); sub(/ +$/, "", key); sub(/:$/, "", key)
    v = toupper(key)
    if (!(v in entries)) { order[++volumes] = v; name[v] = key }
    entries[v]++
    split(substr($0, 34), w, " ")
    if (w[1] == "<DIR>" || w[2] == "<DIR>" || w[3] == "<DIR>") { dirs[v]++; next }
    files[v]++
    size = substr($0, 27, 7); unit = 1
    if (size ~ /^K/) unit = 1024; else if (size ~ /^M/) unit = 1048576; else if (size ~ /^T/) unit = 1099511627776
    if (unit > 1) size = substr(size, 2)
    bytes[v] += size * unit
    d = w[1]; t = w[2]
    if (d ~ /^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$/) when = substr(d, 1, 4) substr(d, 6, 2) substr(d, 9, 2)
    else if (d ~ /^[0-9][0-9]-[0-9][0-9]-[0-9][0-9]$/) {
        y = substr(d, 7, 2) + 0
        when = (y >= 80 ? 1900 + y : 2000 + y) substr(d, 1, 2) substr(d, 4, 2)
    } else next
    h = 0; m = 0
    if (match(t, /^[0-9]?[0-9]:[0-9][0-9]/)) {
        split(substr(t, 1, RLENGTH), hm, ":"); h = hm[1] + 0; m = hm[2] + 0
        half = substr(t, RLENGTH + 1, 1)
        if (half == "a" || half == "p") h = h % 12 + (half == "p" ? 12 : 0)
    }
    when = when * 10000 + h * 100 + m
    if (when > newest[v]) newest[v] = when
}
function stamp(n) {
    n = sprintf("%.0f", n)
    return n + 0 ? sprintf("%s-%s-%s %s:%s", substr(n, 1, 4), substr(n, 5, 2), substr(n, 7, 2), substr(n, 9, 2),
                       substr(n, 11, 2)) : "-"
}
END {
    for (i = 1; i <= volumes; i++) {
        v = order[i]
        printf "%-12s%9d %9d %9d %15.0f  %s\n", name[v], entries[v], files[v], dirs[v], bytes[v], stamp(newest[v])
        te += entries[v]; tf += files[v]; td += dirs[v]; tb += bytes[v]
        if (newest[v] > tn) tn = newest[v]
    }
    printf "%-12s%9d %9d %9d %15.0f  %s\n", volumes " volumes", te, tf, td, tb, stamp(tn)
}
