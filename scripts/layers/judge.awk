# scripts/check-layers: the rules held against the includes. Reads the
# rules (RULES, QT, PROGRAM, GENERATED, SOURCES), the tree's files
# (LISTING, paths from its top TOP), its build folders (ROOTS) and the
# units of EDGES (resolve.awk); then, as input, the directive lines read as
# text ("file:line:text") and the EDGES. Prints one line per failure and
# exits 1 when there is one. With BLAME, prints instead the number of each
# unit whose include that the compiler did not read again fails (a reading
# of the directives only may take a line of a comment for one).
function norm(p,    n, a, i, k, s, out) {
    n = split(p, a, "/")
    k = 0
    for (i = 1; i <= n; i++) {
        if (a[i] == "" || a[i] == ".") continue
        if (a[i] == "..") { if (k > 0) k--; continue }
        s[++k] = a[i]
    }
    out = ""
    for (i = 1; i <= k; i++) out = out (i > 1 ? "/" : "") s[i]
    return out
}
function dirof(p) { return p ~ /\// ? substr(p, 1, match(p, /\/[^\/]*$/) - 1) : "" }
function isfile(e) { return e ~ /\.[A-Za-z]+$/ }
# The layer of a path: the row that holds its folder ("" when none). A "*"
# row holds its folder and every folder below it.
function layer(p,    d, k) {
    d = dirof(p)
    if (d in holder) return holder[d]
    for (k in free) if (index(p, k "/") == 1) return k
    k = dirof(d) "/*"
    if (d != "" && (k in allow)) return k
    return ""
}
# The folder a layer stands for at a path ("app/views/*" at app/views/t1/x.h: app/views/t1).
function shown(l, p) { return l ~ /\*$/ ? dirof(p) : l }
# Expands a row: every layer and file it may include, "X+" unfolded.
function expand(key, seen,    n, e, i, name) {
    n = split(allow[key], e, " ")
    for (i = 1; i <= n; i++) {
        name = e[i]
        if (name == "-") continue
        if (name ~ /\+$/) {
            name = substr(name, 1, length(name) - 1)
            if (!(name in allow)) fault("no row for " name)
            else if (!((key SUBSEP name) in seen)) { seen[key, name] = 1; expand(name, seen); mayuse(key, name) }
        }
        ok[key, name] = 1
    }
}
function mayuse(key, other,    j, part) {
    for (j in ok) { split(j, part, SUBSEP); if (part[1] == other) ok[key, part[2]] = 1 }
}
function fault(why) { printf "check-layers: %s\n", why; bad = 1 }
# A header's path below the folder of Qt's modules ("QtNetwork/QUdpSocket"), or "".
function qtpath(p,    r, rest) {
    for (r in qtroot)
        if (index(p, r "/") == 1) {
            rest = substr(p, length(r) + 2)
            if (rest ~ /^Qt[A-Za-z0-9]+\//) return rest
        }
    return ""
}
function qtmodule(p) { p = qtpath(p); sub(/\/.*/, "", p); return p }
function qtmay(l) { return substr(qt[l], 1, length(qt[l]) - 1) }
function inprogram(p,    i) {
    for (i = 1; i <= nprog; i++) if (index(p, prog[i] "/") == 1) return 1
    return 0
}
# A file the compiler read, or a source of the listing: in a layer, or
# said once to be in none.
function placed(f,    base) {
    if (layer(f) != "") return 1
    base = f
    sub(/.*\//, "", base)
    if (base ~ generated) return 0
    if (!(f in said) && !blame) printf "%s: in no layer (no row of the rules holds its folder)\n", f
    said[f] = bad = 1
    return 0
}
function say(file, num, what, why) {
    if (!blame) printf "%s%s: includes %s (%s)\n", file, (num == "-" ? "" : ":" num), what, why
    else if (blamed != "") print blamed
    bad = 1
}
# file (its layer from) at line num includes target, a file of the tree;
# name is how the line wrote it ("" when it is not known). A file of a
# build folder stands at the path fp (tp for the target) of the folder of
# the CMakeLists that makes or compiles it ("" for a file of the tree).
function check(file, num, from, name, target, fp, tp,    to, ft, tt) {
    if (fp == "") fp = file
    if (tp == "") tp = target
    to = layer(tp)
    # Top folders that include each other (whatever the rules say).
    ft = fp
    tt = tp
    if (sub(/\/.*/, "", ft) && sub(/\/.*/, "", tt) && ft != tt && !((ft, tt) in across))
        across[ft, tt] = file ":" num " includes " target
    if (from != to && !(to != "" && (ok[from, to] || ok[fp, to])) && !ok[from, tp] && !ok[fp, tp]) {
        if (to == "") say(file, num, target, "in no layer: no row of the rules holds its folder")
        else say(file, num, target, "upward: " shown(from, fp) " may not use " (allow[to] == " *" ? tp : shown(to, tp)))
        return
    }
    if (name != "" && tp == target && fp == file && inprogram(file) && target != norm(name))
        say(file, num, name, "write it from the top of the tree: " target)
}
# A file of a build folder (a real path) at the path of the folder of the
# CMakeLists that makes or compiles it: the one its folder in the build
# stands for (the part of CMake's own files cut), "" when none does.
function atsource(p,    i, r, best, rel, d) {
    best = ""
    if (!rootsread) readroots()
    for (i = 1; i <= nroots; i++) {
        r = root[i]
        if (below(p, r) && (best == "" || length(r) < length(best))) best = r
    }
    if (best == "") return ""
    rel = substr(p, length(best) + 2)
    d = dirof(rel)
    if (d == "CMakeFiles" || index(d, "CMakeFiles/") == 1) d = ""
    else if (index(d, "/CMakeFiles/") || d ~ /\/CMakeFiles$/) d = substr(d, 1, index(d "/", "/CMakeFiles/") - 1)
    while (d != "" && !(d in cmakedir)) d = dirof(d)
    if (!(d in cmakedir)) return ""
    return (d == "" ? "" : d "/") substr(p, match(p, /[^\/]*$/))
}
BEGIN {
    FS = "\t"
    n = split(rules, line, "\n")
    for (i = 1; i <= n; i++) {
        if (line[i] ~ /^[[:space:]]*(#|$)/) continue
        m = split(line[i], w, " ")
        if (w[2] == "=") { member[w[1]] = w[3]; continue }
        allow[w[1]] = ""
        for (j = 2; j <= m; j++) allow[w[1]] = allow[w[1]] " " w[j]
    }
    for (k in allow) {
        if (allow[k] == " *") free[k] = 1
        else if (!isfile(k) && k !~ /\*$/) holder[k] = k
    }
    for (k in member) {
        if (!(member[k] in allow)) fault("no row for " member[k])
        holder[k] = member[k]
    }
    for (k in allow) expand(k, seen)
    n = split(qtrules, line, "\n")
    for (i = 1; i <= n; i++) {
        if (line[i] ~ /^[[:space:]]*(#|$)/) continue
        m = split(line[i], w, " ")
        qt[w[1]] = " "
        for (j = 2; j <= m; j++) qt[w[1]] = qt[w[1]] w[j] " "
    }
    nprog = split(program, prog, " ")
    while ((getline f < listing) > 0) {
        have[f] = 1
        if (f ~ /(^|\/)CMakeLists\.txt$/) cmakedir[dirof(f)] = 1
        if (f ~ sources && !(layer(f) in free)) placed(f)
        # Every path of the tree under each of its endings: a/b/c.h
        # under c.h, b/c.h and a/b/c.h.
        e = f
        while (1) {
            if (e in ends) ends[e] = ends[e] SUBSEP f
            else ends[e] = f
            if (index(e, "/") == 0) break
            e = substr(e, index(e, "/") + 1)
        }
    }
    # The units: the folder of Qt's modules (the one above an include
    # folder named Qt<Module>), then each unit held to its layer's modules.
    nunits = 0
    while ((getline u < edges) > 0) {
        if (u ~ /^(edge|lost)\t/) {
            split(u, w, "\t")
            if (intree(w[2])) recorded[fromtop(w[2]), w[3]] = 1
            continue
        }
        if (u ~ /^unit\t/) {
            unit[++nunits] = u
            m = split(u, w, "\t")
            for (j = 3; j <= m; j++) {
                d = w[j]
                sub(/.*\//, "", d)
                if (d ~ /^Qt[A-Za-z0-9]+$/) qtroot[dirof(w[j])] = 1
            }
        }
    }
    close(edges)
    # The units: number, file (real path) and name in the database (a path
    # from the top of the tree, or a real path; see units.sh).
    if (targets != "") {
        while ((getline u < targets) > 0) {
            split(u, w, "\t")
            umain[w[1]] = w[2]
            uname[w[1]] = w[3]
        }
        close(targets)
    }
    for (i = 1; i <= nunits; i++) {
        m = split(unit[i], w, "\t")
        if (!intree(w[2])) continue
        f = fromtop(w[2])
        if (!placed(f)) continue
        l = layer(f)
        if (!(l in qt)) continue
        for (j = 3; j <= m; j++) {
            d = qtmodule(w[j] "/")
            if (d != "" && index(qt[l], " " d " ") == 0 && !((f, d) in carried)) {
                carried[f, d] = 1
                if (!blame) printf "%s: its compile line carries %s (%s may use only%s)\n", f, d, shown(l, f), qtmay(l)
                bad = 1
            }
        }
    }
}
# A directive line read as text: file:line:text.
FILENAME == ARGV[1] {
    blamed = ""
    file = $0
    sub(/:.*/, "", file)
    rest = substr($0, length(file) + 2)
    num = rest
    sub(/:.*/, "", num)
    text = substr(rest, length(num) + 2)
    # A line that only looks like a directive; one the compiler counts as
    # another (#line); one the compiler read.
    if (text == "") { skipped[file, num] = 1; next }
    if (text ~ /^=[0-9]+$/) { counted[file, num] = substr(text, 2); physical[file, substr(text, 2)] = num; next }
    at = num
    if ((file, num) in counted) at = counted[file, num]
    if ((file, at) in recorded) next
    if (match(text, /(#|%:)[[:space:]]*(include_next|include|import)[[:space:]]*"[^"]+"/)) quoted = 1
    else if (match(text, /(#|%:)[[:space:]]*(include_next|include|import)[[:space:]]*<[^>]+>/)) quoted = 0
    else {
        from = layer(file)
        if (from != "" && !(from in free))
            say(file, num, text, "a branch the compiler did not take, with no file name to judge by its text")
        next
    }
    name = substr(text, RSTART, RLENGTH)
    sub(/^(#|%:)[[:space:]]*(include_next|include|import)[[:space:]]*["<]/, "", name)
    name = substr(name, 1, length(name) - 1)
    if (name ~ generated) next
    from = layer(file)
    if (from == "") next
    if (!quoted && (from in qt) && name ~ /^(qt5\/)?Qt[A-Za-z0-9]+\//) {
        module = name
        sub(/^qt5\//, "", module)
        sub(/\/.*/, "", module)
        if (index(qt[from], " " module " ") == 0) {
            say(file, num, name, "Qt module: " shown(from, file) " may use only" qtmay(from))
            next
        }
    }
    target = ""
    if (quoted && (norm(dirof(file) "/" name) in have)) target = norm(dirof(file) "/" name)
    else if (norm(name) in have) target = norm(name)
    else if (norm(name) in ends) {
        target = ends[norm(name)]
        if (index(target, SUBSEP)) { say(file, num, name, "ambiguous: several files end so"); next }
    }
    if (target == "") {
        if (quoted) say(file, num, name, "unresolved: no file of the tree")
        next
    }
    if (inprogram(file) && target != norm(name)) {
        say(file, num, name, "write it from the top of the tree: " target)
        next
    }
    check(file, num, from, "", target)
    next
}
# An include the compiler read: edge FROM LINE SPELLED FILE S N K (real
# paths), or lost FROM LINE SPELLED N. A file of a build folder is held to
# the layer of the folder of the CMakeLists that makes or compiles it; the
# includes of a unit's own file are also held to the layer of the folder
# its target names it in (a link from a lower folder to an upper file).
$1 == "edge" || $1 == "lost" {
    blamed = $1 == "lost" ? $5 : $8 == "again" ? $7 : ""
    fp = ""
    if (intree($2)) {
        file = fromtop($2)
        # The line as the file has it, where a #line made the compiler count otherwise.
        if ((file, $3) in physical) $3 = physical[file, $3]
        # A line of a comment or of a string that the fast reading took.
        if ($8 == "again" && ((file, $3) in skipped)) next
        if (!placed(file)) next
    } else if (built($2)) {
        file = $2
        fp = atsource($2)
        if (fp == "") {
            if (!(file in said) && !blame) printf "%s: in no layer (no CMakeLists of the tree makes it)\n", file
            said[file] = bad = 1
            next
        }
    } else next
    from = layer(fp == "" ? file : fp)
    if (!(from in free)) edge(file, fp, from)
    n = $1 == "lost" ? $5 : $7
    if (!(n in uname) || umain[n] != $2 || $3 == "-") next
    if (!(n in upath)) upath[n] = substr(uname[n], 1, 1) != "/" ? uname[n] : built(uname[n]) ? atsource(uname[n]) : ""
    if (upath[n] == "" || upath[n] == file) next
    tl = layer(upath[n])
    if (tl == "" || tl == from || (tl in free)) next
    edge(uname[n], upath[n], tl)
}
# One include of file (at fp in a build folder) held to the layer from.
function edge(file, fp, from,    name, target, tp, module) {
    if ($1 == "lost") { say(file, $3, $4, "the compiler read it; none of the places it looks holds a file"); return }
    name = substr($4, 2, length($4) - 2)
    if (built($5)) {
        tp = atsource($5)
        if (tp == "") {
            say(file, $3, $5, "in no layer: no CMakeLists of the tree makes it")
            return
        }
        check(file, $3, from, name, $5, fp, tp)
        return
    }
    if (index($5, top "/") != 1) {
        module = qtmodule($5)
        if (module != "" && (from in qt) && index(qt[from], " " module " ") == 0)
            say(file, $3, qtpath($5), "Qt module: " shown(from, fp == "" ? file : fp) " may use only" qtmay(from))
        else if ($6 != "1") say(file, $3, $5, "outside the tree, in no folder of system headers")
        return
    }
    target = fromtop($5)
    placed(target)
    check(file, $3, from, name, target, fp, "")
}
END {
    for (pair in across) {
        split(pair, tops, SUBSEP)
        if (tops[1] < tops[2] && ((tops[2], tops[1]) in across) && !blame) {
            printf "%s and %s include each other (%s; %s)\n", tops[1], tops[2], across[pair], across[tops[2], tops[1]]
            bad = 1
        }
    }
    exit bad
}
