#!/bin/sh
# What wqbk c finds, by a pipeline of the standard tools: each file (not a
# directory) as one line that begins with its name in capitals and its size
# (19 columns), then where it is; sorted, and the lines whose first 19 columns
# come more than once kept by uniq -D.
#   copies.sh REPO.WQB > copies.out
LC_ALL=C awk 'BEGIN { RS = "\r\n" }
NR % 3 == 1 { l1 = $0; next }
NR % 3 == 2 {
    split(substr(l1, 34), w, " ")
    if (w[1] == "<DIR>" || w[2] == "<DIR>" || w[3] == "<DIR>") next
    name = substr(l1, 12, 12); gsub(/ /, "", name)
    vol = substr(l1, 1, 9); gsub(/ /, "", vol)
    dir = substr($0, 13); if (dir == "(root)") dir = ""
    printf "%-12s%7s    %s%s\\%s\n", toupper(name), substr(l1, 27, 7), vol, dir, name
}' "$1" | LC_ALL=C sort | uniq -D -w 19
