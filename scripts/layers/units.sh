# shellcheck shell=bash disable=SC2154
# Sourced by scripts/check-layers: the includes of every unit of the compile
# database, as the compiler reads them.
# In: top (the tree, a real path, the current folder), build (a configured
# build folder, or empty), jobs, full, work; work/files (the tree's files),
# work/builds (its build folders); GENERATED.
# Out: work/edges (the units, and each include the compiler read as an
# edge between real paths; see resolve.awk), work/seen (the files of the
# tree the compiler read, from the top), work/roots (the build folders).
layers=$(dirname "${BASH_SOURCE[0]}")
if [ -z "$build" ]; then
    [ -f CMakeLists.txt ] ||
        fail "no CMakeLists.txt in $top: nothing says how its files are compiled (--text reads them as text only)"
    command -v cmake >/dev/null || fail "cmake not found: it configures the build whose compile lines are read"
    generator=()
    if command -v ninja >/dev/null; then generator=(-G Ninja); fi
    build=$work/build
    cmake -S "$top" -B "$build" "${generator[@]}" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$work/configure.log" 2>&1 || {
        tail -n 20 "$work/configure.log" >&2
        fail "cmake cannot configure $top"
    }
fi
db=$build/compile_commands.json
[ -f "$db" ] || fail "no compile database in $build (compile_commands.json; configure the folder with CMake)"
# A database older than what CMake reads is refreshed where the build can
# (Ninja configures again what changed), else refused.
if [ -f "$build/build.ninja" ] && command -v ninja >/dev/null; then
    ninja -C "$build" build.ninja >"$work/refresh.log" 2>&1 || {
        tail -n 20 "$work/refresh.log" >&2
        fail "cannot bring $build up to date"
    }
fi
{ grep -E '(^|/)CMakeLists\.txt$|\.cmake$|\.in$' "$files" || true; } | while IFS= read -r f; do
    if [ "$f" -nt "$db" ]; then printf '%s\n' "$f"; fi
done >"$work/newer"
[ ! -s "$work/newer" ] ||
    fail "the compile database $db is older than $(head -n 1 "$work/newer") (configure $build again)"
awk -f "$layers/database.awk" "$db" >"$work/units.all" || exit 1

# The build folders: the one given, those the units are compiled in and
# those in the tree. A unit missing from one of them is the build's to make.
{
    printf '%s\n' "$build"
    cut -f1 "$work/units.all"
    awk -v top="$top" '{ print top "/" $0 }' "$work/builds"
} | LC_ALL=C sort -u | tr '\n' '\0' | xargs -0 realpath -m -- | LC_ALL=C sort -u >"$work/roots"
cut -f2 "$work/units.all" | tr '\n' '\0' | xargs -0 -r realpath -m -- >"$work/units.real"
# Where each unit is: in the tree, in a build folder or elsewhere; and
# "free" when both its file and the name the database gives it lie in the
# folders that are not checked ("*" rows: tests, benchmarks): such a unit
# is not read (the files of the tree only it reads are read as text).
cat >"$work/where.awk" <<'EOF'
function isfree(p, from) { return from != "" && index(p, from "/") == 1 && substr(p, length(from) + 2) ~ free }
{
    w = intree($1) ? "tree" : built($1) ? "build" : "other"
    print w, $2, $3, $4, (isfree($1, w == "tree" ? top : $2) && isfree($3, index($3, top "/") == 1 ? top : $2)) ? "free" : ""
}
EOF
paste "$work/units.real" "$work/units.all" |
    awk -F'\t' -v OFS='\t' -v top="$top" -v roots="$work/roots" -v free="^($free)/" -f "$layers/paths.awk" \
        -f "$work/where.awk" >"$work/units.where"
# Units a build makes (a custom command's) that it has not made yet are
# made (Ninja), else refused. Those of Qt's tools (moc, rcc: in a target's
# _autogen folder, made once the target's dependencies are built) are left
# to the build: they include the headers they are made from, which the
# other units read, and Qt's.
awk -F'\t' -v OFS='\t' '$1 == "build" && $5 == "" { print $2, $3 }' "$work/units.where" | while IFS=$'\t' read -r dir file; do
    if [ ! -e "$file" ] && [[ $file != */*_autogen/* ]]; then printf '%s\t%s\n' "$dir" "$file"; fi
done >"$work/unmade"
if [ -s "$work/unmade" ]; then
    cut -f1 "$work/unmade" | LC_ALL=C sort -u | while IFS= read -r dir; do
        [ -f "$dir/build.ninja" ] && command -v ninja >/dev/null ||
            fail "$(grep -F "$dir"$'\t' "$work/unmade" | head -n 1 | cut -f2) is made by the build and missing (build $dir first)"
        awk -F'\t' -v dir="$dir" '$1 == dir { print index($2, dir "/") == 1 ? substr($2, length(dir) + 2) : $2 }' \
            "$work/unmade" | tr '\n' '\0' | xargs -0 ninja -C "$dir" >"$work/make.log" 2>&1 || {
            tail -n 20 "$work/make.log" >&2
            fail "the build in $dir cannot make the units it makes"
        }
    done || exit 1
fi
: >"$work/units"
intree=0
while IFS=$'\t' read -r where dir file command unchecked; do
    [ "$where" != tree ] || intree=$((intree + 1))
    [ -z "$unchecked" ] || continue
    if [ ! -e "$file" ] && [ "$where" = build ] && [[ $file == */*_autogen/* ]]; then continue; fi
    [ -e "$file" ] || fail "$file is in the compile database but missing (configure $build again)"
    printf '%s\t%s\t%s\n' "$dir" "$file" "$command" >>"$work/units"
done <"$work/units.where"
[ "$intree" -gt 0 ] || fail "no file of $top is compiled in $db"

# Each unit as the database names it, by which its target knows it: a
# link into a folder (or a file of a build folder) is compiled as a unit
# of the folder it stands in (judge.awk).
cut -f2 "$work/units" | tr '\n' '\0' | xargs -0 -r realpath -m -- >"$work/mains"
cut -f2 "$work/units" | awk -v top="$top" '{ print index($0, top "/") == 1 ? substr($0, length(top) + 2) : $0 }' |
    paste "$work/mains" - | awk -F'\t' -v OFS='\t' '{ print NR, $0 }' >"$work/targets"

# Generated headers an unbuilt folder lacks, read as empty (after every
# folder of the compile line, so that a built one is read instead).
mkdir "$work/stub"
grep -E "$SOURCES" "$files" | tr '\n' '\0' |
    xargs -0 -r sh -c 'grep -ohE "$0" -- "$@"; [ $? -le 1 ]' '^[[:space:]]*(#|%:)[[:space:]]*include[[:space:]]*["<][^">]+[">]' |
    sed -E 's/^[^"<]*["<]//; s/[">]$//' | LC_ALL=C sort -u |
    awk -v generated="$GENERATED" '{ b = $0; sub(/.*\//, "", b) }
        b ~ generated && $0 !~ /^\// && $0 !~ /(^|\/)\.\.(\/|$)/' |
    while IFS= read -r name; do
        mkdir -p "$work/stub/$(dirname "$name")" && : >"$work/stub/$name"
    done

# resolve: the records of every unit on real paths (resolve.awk), in
# work/resolved.
resolve() {
    : >"$work/records"
    if compgen -G "$work/unit.*.rec" >/dev/null; then cat "$work"/unit.*.rec >"$work/records"; fi
    awk -F'\t' -v candidates="$work/candidates" '
        $2 == "unit" { for (i = 3; i <= NF; i++) print $i }
        $2 == "read" { print $3; print $6 }
        $2 == "again" { print $3; for (i = 7; i <= NF; i++) { print substr($i, 2); print substr($i, 2) > candidates } }
    ' "$work/records" | LC_ALL=C sort -u >"$work/paths"
    tr '\n' '\0' <"$work/paths" | xargs -0 -r realpath -m -- >"$work/reals"
    [ "$(wc -l <"$work/paths")" -eq "$(wc -l <"$work/reals")" ] || fail "cannot find the real paths of the included files"
    paste "$work/paths" "$work/reals" >"$work/realmap"
    touch "$work/candidates"
    LC_ALL=C sort -u "$work/candidates" | while IFS= read -r p; do
        if [ -f "$p" ]; then printf '%s\n' "$p"; fi
    done >"$work/existing"
    rm -f "$work/candidates"
    awk -v top="$top" -v roots="$work/roots" -f "$layers/paths.awk" -f "$layers/resolve.awk" \
        "$work/realmap" "$work/existing" "$work/records" | LC_ALL=C sort -u >"$work/resolved" ||
        fail "cannot read the includes of the units"
}

# Every unit, JOBS at once: first its directives only (see layers/unit);
# then in full each unit that reading cannot tell whole: one that failed,
# one with a directive line for a file it did not read, one that reads a
# file of the tree with a directive that does not start its line with "#"
# (IRREGULAR), and one where an include it did not read again fails (the
# line may be one of a comment); with --full, every unit in full at once.
IRREGULAR=$'^[[:space:]]+(#|%:|[?][?]=)|^(%:|[?][?]=)|[*]/[[:space:]]*(#|%:|[?][?]=)|^\xef\xbb\xbf'
units=$(wc -l <"$work/units")
export CHECK_WORK=$work CHECK_TOP=$top
first=fast
[ "$full" -eq 0 ] || first=full
seq 1 "$units" | xargs -P "$jobs" -n 1 "$layers/unit" "$first" || fail "cannot run the compiler on the units"
resolve
grep -E $'^(edge|lost|unit)\t' "$work/resolved" >"$work/edges" || [ $? -eq 1 ] || fail "cannot read the includes of the units"
if [ "$first" = fast ]; then
    awk -F'\t' '$1 == "reads" { print $3 }' "$work/resolved" | LC_ALL=C sort -u | tr '\n' '\0' |
        xargs -0 -r sh -c 'grep -lE "$0" -- "$@"; [ $? -le 1 ]' "$IRREGULAR" >"$work/irregular" ||
        fail "cannot read the files of $top"
    {
        awk -F'\t' 'FILENAME == ARGV[1] { odd[$0] = 1; next }
            $1 == "odd" || ($1 == "reads" && $3 in odd) { print $2 }' "$work/irregular" "$work/resolved"
        for f in "$work"/unit.*.fail; do
            [ -e "$f" ] || continue
            f=${f##*/unit.}
            echo "${f%.fail}"
        done
        judge 1 "$work/lines" || true
    } | LC_ALL=C sort -un >"$work/again"
    if [ -s "$work/again" ]; then
        xargs -P "$jobs" -n 1 "$layers/unit" full <"$work/again" || fail "cannot run the compiler on the units"
        resolve
    fi
fi
if compgen -G "$work/unit.*.fail" >/dev/null; then
    cat "$work"/unit.*.fail | LC_ALL=C sort | while IFS=$'\t' read -r file why; do
        echo "check-layers: the compiler cannot read $file: $why" >&2
    done
    fail "the includes of a unit the compiler cannot read are unknown"
fi
for ((n = 1; n <= units; n++)); do
    [ -f "$work/unit.$n.rec" ] || fail "the includes of $(sed -n "${n}p" "$work/units" | cut -f2) were not read"
done
grep -E $'^(edge|lost|unit)\t' "$work/resolved" >"$work/edges" || [ $? -eq 1 ] || fail "cannot read the includes of the units"
awk -F'\t' '$1 == "reads" { print $3 }' "$work/resolved" | LC_ALL=C sort -u >"$work/seen"
