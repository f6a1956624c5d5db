# Writes a repository of ENTRIES entries spread over VOLUMES volumes (VOL0001:
# to VOLnnnn:, in a shuffled order, as after a sort by file name) and a volume
# catalog of CATALOG entries, both with CR LF line ends.
#   awk -v entries=1000000 -v volumes=1000 -v catalog=1000 \
#       -v repository=STOCK.WQB -v volume=NEWVOL.WQ -f generate.awk
function name(i) { return sprintf("F%07d.%s", i, substr("EXETXTDOCGIFCOM", (i % 5) * 3 + 1, 3)) }
function dirline(i) { return (i % 4 == 0) ? " \\" : sprintf(" \\DIR%03d\\SUB%02d", i % 997, i % 13) }
function comment(i) { return sprintf(" Comment number %d for a file that someone catalogued", i) }
function fileline(i) { return sprintf("%-12s   %7d 01-02-90  12:34", name(i), (i * 7919) % 9999999) }
BEGIN {
    srand(1)
    ORS = "\r\n"
    for (i = 1; i <= entries; i++) {
        key = sprintf("VOL%04d:", int(rand() * volumes) + 1)
        line2 = dirline(i)
        if (line2 == " \\") line2 = " (root)"
        printf "%-9s  %s\r\n           %s\r\n           %s\r\n", key, fileline(i), line2, comment(i) > repository
    }
    for (i = 1; i <= catalog; i++) {
        print fileline(i) > volume
        print dirline(i) > volume
        print comment(i) > volume
    }
}
