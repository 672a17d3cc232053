# scripts/check-layers: the units' records (unit.awk, each after its unit's
# number) on real paths. Reads the real path of each path named (path TAB
# real path), the places looked in that hold a file, then the records.
# Prints, with tabs between fields:
#   unit FILE DIR...               the unit and its search list
#   edge FROM LINE SPELLED FILE S N K  an include the compiler read, in
#                                  unit N, K "read" or "again" (its record)
#   lost FROM LINE SPELLED N       one it did not read again, and none of
#                                  the places it looks holds a file
#   odd N                          unit N has a directive line for a file
#                                  it did not read before (a line of a
#                                  comment or of a string, a link to a file
#                                  read before, or a reading not whole): its
#                                  edge is printed all the same
#   reads N FILE                   unit N read FILE, a file of the tree
#                                  (TOP, outside the build folders; paths.awk)
#                                  as a path from its top
BEGIN { FS = OFS = "\t" }
function saw(n, p) { if (intree(p)) print "reads", n, fromtop(p) }
FILENAME == ARGV[1] { real[$1] = $2; next }
FILENAME == ARGV[2] { holds[$0] = 1; next }
$2 == "unit" {
    saw($1, real[$3])
    $1 = ""
    for (i = 3; i <= NF; i++) $i = real[$i]
    print substr($0, 2)
    next
}
$2 == "read" {
    print "edge", real[$3], $4, $5, real[$6], $7, $1, "read"
    saw($1, real[$3])
    saw($1, real[$6])
    next
}
$2 == "again" {
    saw($1, real[$3])
    for (i = 7; i <= NF; i++) {
        p = substr($i, 2)
        if (p in holds) {
            print "edge", real[$3], $4, $5, real[p], substr($i, 1, 1), $1, "again"
            saw($1, real[p])
            # The place it takes is not the file read before it ends on.
            if (!$6 || i < NF) print "odd", $1
            next
        }
    }
    print "lost", real[$3], $4, $5, $1
    print "odd", $1
    next
}
{ exit 1 }
