# scripts/check-layers: where a real path is, for the other awk programs.
# TOP is the tree; the file ROOTS lists the build folders. A build folder
# that holds the tree holds none of its files.
function readroots(    r) {
    while ((getline r < roots) > 0) root[++nroots] = r
    close(roots)
    rootsread = 1
}
function below(p, d) { return p == d || index(p, d "/") == 1 }
function built(p,    i) {
    if (!rootsread) readroots()
    for (i = 1; i <= nroots; i++)
        if (below(p, root[i]) && !(below(p, top) && below(top, root[i]))) return 1
    return 0
}
function intree(p) { return index(p, top "/") == 1 && !built(p) }
function fromtop(p) { return substr(p, length(top) + 2) }
