# The CSV of wqbk x, written by awk from a repository's lines: the baseline of
# bench/export/run.sh. Run with LC_ALL=C and the table of code page 437 glyphs
# (glyph[byte] = UTF-8) from cp437_table.py as a program file before this one.
function trim(s) { sub(/^ +/, "", s); sub(/ +$/, "", s); return s }
function utf8(s,    out, i, c) {
    if (s !~ /[\001-\037\177-\377]/) return s
    out = ""
    for (i = 1; i <= length(s); i++) {
        c = substr(s, i, 1)
        out = out ((c in glyph) ? glyph[c] : c)
    }
    return out
}
function field(s) {
    s = utf8(s)
    if (s ~ /[,"]/) { gsub(/"/, "\"\"", s); s = "\"" s "\"" }
    return s
}
function size(s,    unit) {
    if (s == "") return ""
    unit = 1
    if (s ~ /^K/) unit = 1024
    else if (s ~ /^M/) unit = 1048576
    else if (s ~ /^T/) unit = 1099511627776
    if (unit != 1) s = trim(substr(s, 2))
    if (s !~ /^[0-9]+$/) return field(s)
    return sprintf("%.0f", s * unit)
}
BEGIN { RS = "\n"; ORS = "\r\n"; print "volume,path,name,size,date,time,comment" }
{ sub(/\r$/, "") }
NR % 3 == 1 { l1 = $0; next }
NR % 3 == 2 { l2 = $0; next }
{
    vol = trim(substr(l1, 1, 9)); sub(/:$/, "", vol)
    name = trim(substr(l1, 12, 12))
    sz = trim(substr(l1, 27, 7))
    rest = substr(l1, 34)
    n = split(rest, w, " ")
    k = 0; date = ""; time = ""
    for (i = 1; i <= n && k < 2; i++) {
        if (w[i] == "<DIR>") continue
        if (k++ == 0) date = w[i]; else time = w[i]
    }
    path = trim(l2); if (path == "(root)") path = "\\"
    comment = substr($0, 13)
    print field(vol) "," field(path) "," field(name) "," size(sz) "," field(date) "," field(time) "," field(comment)
}
