# scripts/check-layers: the units' records (unit.awk) on real paths. Reads
# the real path of each path named (path TAB real path), the places looked
# in that hold a file, then the records. Prints, with tabs between fields:
#   unit FILE DIR...                   the unit and its search list
#   edge FROM LINE SPELLED FILE S      an include the compiler read
#   lost FROM LINE SPELLED             one it did not read again, and none
#                                      of the places it looks holds a file
# and, to the file SEEN, the files of the tree (TOP, outside the build
# folders listed in ROOTS; paths.awk) that the compiler read, as paths from its top.
BEGIN { FS = OFS = "\t" }
function saw(p) { if (intree(p)) print fromtop(p) > seen }
FILENAME == ARGV[1] { real[$1] = $2; next }
FILENAME == ARGV[2] { holds[$0] = 1; next }
$1 == "unit" {
    for (i = 2; i <= NF; i++) $i = real[$i]
    print
    saw($2)
    next
}
$1 == "read" {
    print "edge", real[$2], $3, $4, real[$5], $6
    saw(real[$2])
    saw(real[$5])
    next
}
$1 == "again" {
    for (i = 5; i <= NF; i++) {
        p = substr($i, 2)
        if (p in holds) {
            print "edge", real[$2], $3, $4, real[p], substr($i, 1, 1)
            saw(real[$2])
            saw(real[p])
            next
        }
    }
    print "lost", real[$2], $3, $4
    saw(real[$2])
    next
}
{ exit 1 }
END { printf "" > seen }
