# scripts/check-layers: the includes of one unit as the compiler read them.
# Reads three files: the user include folders of its compile line (-I,
# -iquote; after a first line "-"), the compiler's -v output (its search
# list) and the directive and line-marker lines of its preprocessed output
# (-dI), each as "N:text" with N its line in that output. Prints, each
# after the unit's number (UNIT), with tabs between fields and every path
# made absolute as the compiler named it:
#   unit  FILE DIR...              the unit and its search list, in order
#   read  FROM LINE SPELLED FILE S an include the compiler read; S is 1 when
#                                  FILE is a system header
#   again FROM LINE SPELLED R SP... one it did not read again (a file read
#                                  before, or read once only): the places it
#                                  looks, in its order, each as S then the
#                                  path, up to one it read before (R is 1
#                                  when the last is one)
# FROM is the including file and LINE the line its directive starts on, or
# "-" for an include of the compile line itself. The includes of system
# headers outside the tree (TOP) are left out.
BEGIN { FS = "\n" }
FILENAME == ARGV[1] {
    if (FNR > 1) user[$0] = 1
    next
}
FILENAME == ARGV[2] {
    if ($0 ~ /^#include "\.\.\." search starts here:/) { list = 1; next }
    if ($0 ~ /^#include <\.\.\.> search starts here:/) { list = 2; bracket = n + 1; next }
    if ($0 ~ /^End of search list/) { list = 0; next }
    if (list && substr($0, 1, 1) == " ") {
        chain[++n] = substr($0, 2)
        sysdir[n] = list == 2 && !(chain[n] in user)
    }
    next
}
{
    c = index($0, ":")
    o = substr($0, 1, c - 1) + 0
    t = substr($0, c + 1)
    if (substr(t, 1, 2) == "# ") marker(o, t)
    else directive(o, t)
}
END {
    flush()
    if (!started) exit 1
    line = "unit\t" abs(main)
    for (i = 1; i <= n; i++) line = line "\t" abs(chain[i])
    print unit "\t" line
}

function abs(p) { return substr(p, 1, 1) == "/" ? p : dir "/" p }
function dirname(p) { return p ~ /\// ? substr(p, 1, match(p, /\/[^\/]*$/) - 1) : "" }
function join(d, f) { return d == "" ? f : d "/" f }
function keep(p, sys) { return !sys || index(abs(p), top "/") == 1 }
function out(line) {
    if (!(line in done)) print unit "\t" line
    done[line] = 1
}
# "# N "name" flags": the file and line the next output line is from.
function marker(o, t,    rest, num, name, q, i, ch) {
    rest = substr(t, 3)
    num = rest
    sub(/ .*/, "", num)
    rest = substr(rest, length(num) + 2)
    if (substr(rest, 1, 1) != "\"") exit 1
    rest = substr(rest, 2)
    if (!index(rest, "\\")) {
        q = index(rest, "\"")
        name = substr(rest, 1, q - 1)
    } else {
        name = ""
        for (q = 1; q <= length(rest); q++) {
            ch = substr(rest, q, 1)
            if (ch == "\"") break
            if (ch == "\\") ch = substr(rest, ++q, 1)
            name = name ch
        }
    }
    flags = substr(rest, q + 1) " "
    if (!started) {
        started = 1
        main = name
    }
    if (index(flags, " 1 ")) enter(name, index(flags, " 3 ") > 0)
    else if (index(flags, " 2 ")) {
        flush()
        depth--
    } else if (pending && o == po + 1) pmarked = num
    baseo = o
    basen = num + 0
}
# Where a file the compiler opened was found: 0 beside its includer, i in
# the search list, -1 elsewhere (an absolute name).
function where(from, spelled, name,    inner, i) {
    inner = substr(spelled, 2, length(spelled) - 2)
    if (substr(spelled, 1, 1) == "\"" && name == join(dirname(from), inner)) return 0
    for (i = 1; i <= n; i++) if (name == join(chain[i], inner)) return i
    return -1
}
function enter(name, sys,    from, fromsys) {
    from = depth ? stack[depth] : main
    fromsys = depth ? ssys[depth] : 0
    if (pending) {
        pending = 0
        # The marker right after the directive, if any, says its line.
        if (pmarked != "") pline = pmarked
        if (keep(from, fromsys)) out("read\t" abs(from) "\t" pline "\t" pspelled "\t" abs(name) "\t" sys)
        found[name] = where(from, pspelled, name)
    } else if (!sys && keep(from, fromsys)) out("read\t" abs(from) "\t-\t\t" abs(name) "\t" sys)
    read[name] = 1
    stack[++depth] = name
    ssys[depth] = sys
}
# "#include X" (or #include_next, #import) as the compiler ran it, macros
# expanded: read when the next marker enters a file, else not read again.
function directive(o, t,    kw) {
    flush()
    kw = t
    sub(/ .*/, "", kw)
    pending = 1
    po = o
    pline = basen + (o - baseo - 1)
    pmarked = ""
    pspelled = substr(t, length(kw) + 2)
    pnext = kw == "#include_next"
}
# A directive whose file was not read again: the places the compiler looks
# for it, in order, up to one it read before.
function flush(    from, fromsys, inner, line, places, start, i, c) {
    if (!pending) return
    pending = 0
    from = depth ? stack[depth] : main
    fromsys = depth ? ssys[depth] : 0
    if (!keep(from, fromsys)) return
    inner = substr(pspelled, 2, length(pspelled) - 2)
    line = "again\t" abs(from) "\t" pline "\t" pspelled
    if (substr(inner, 1, 1) == "/") {
        out(line "\t" ((inner in read) ? 1 : 0) "\t0" inner)
        return
    }
    places = ""
    if (pnext && depth && (from in found) && found[from] >= 0) start = found[from] + 1
    else if (substr(pspelled, 1, 1) == "\"") {
        c = join(dirname(from), inner)
        places = "\t" fromsys abs(c)
        if (c in read) {
            out(line "\t1" places)
            return
        }
        start = 1
    } else start = bracket
    for (i = start; i <= n; i++) {
        c = join(chain[i], inner)
        places = places "\t" sysdir[i] abs(c)
        if (c in read) {
            out(line "\t1" places)
            return
        }
    }
    out(line "\t0" places)
}
