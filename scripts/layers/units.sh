# shellcheck shell=bash disable=SC2154
# Sourced by scripts/check-layers: the includes of every unit of the compile
# database, as the compiler reads them.
# In: top (the tree, a real path, the current folder), build (a configured
# build folder, or empty), jobs, work; work/files (the tree's files),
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
awk -f "$layers/database.awk" "$db" >"$work/units.all" || exit 1

# The build folders: the one given, those the units are compiled in and
# those in the tree. A unit missing from one of them is the build's to make.
{
    printf '%s\n' "$build"
    cut -f1 "$work/units.all"
    awk -v top="$top" '{ print top "/" $0 }' "$work/builds"
} | LC_ALL=C sort -u | tr '\n' '\0' | xargs -0 realpath -m -- | LC_ALL=C sort -u >"$work/roots"
cut -f2 "$work/units.all" | tr '\n' '\0' | xargs -0 -r realpath -m -- >"$work/units.real"
echo '{ print (intree($1) ? "tree" : built($1) ? "build" : "other"), $2, $3, $4 }' >"$work/where.awk"
paste "$work/units.real" "$work/units.all" |
    awk -F'\t' -v OFS='\t' -v top="$top" -v roots="$work/roots" -f "$layers/paths.awk" -f "$work/where.awk" \
        >"$work/units.where"
: >"$work/units"
intree=0
while IFS=$'\t' read -r where dir file command; do
    if [ ! -e "$file" ]; then
        [ "$where" = build ] && continue
        fail "$file is in the compile database but missing (configure $build again)"
    fi
    [ "$where" != tree ] || intree=$((intree + 1))
    printf '%s\t%s\t%s\n' "$dir" "$file" "$command" >>"$work/units"
done <"$work/units.where"
[ "$intree" -gt 0 ] || fail "no file of $top is compiled in $db"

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

# Every unit, JOBS at once.
units=$(wc -l <"$work/units")
export CHECK_WORK=$work CHECK_TOP=$top
seq 1 "$units" | xargs -P "$jobs" -n 1 "$layers/unit" || fail "cannot run the compiler on the units"
if compgen -G "$work/unit.*.fail" >/dev/null; then
    cat "$work"/unit.*.fail | LC_ALL=C sort | while IFS=$'\t' read -r file why; do
        echo "check-layers: the compiler cannot read $file: $why" >&2
    done
    fail "the includes of a unit the compiler cannot read are unknown"
fi
for ((n = 1; n <= units; n++)); do
    [ -f "$work/unit.$n.rec" ] || fail "the includes of $(sed -n "${n}p" "$work/units" | cut -f2) were not read"
done

# Real paths (links resolved) of what the records name, and which places
# that the compiler looked in hold a file.
cat "$work"/unit.*.rec | LC_ALL=C sort -u >"$work/records"
awk -F'\t' -v candidates="$work/candidates" '
    $1 == "unit" { for (i = 2; i <= NF; i++) print $i }
    $1 == "read" { print $2; print $5 }
    $1 == "again" { print $2; for (i = 5; i <= NF; i++) { print substr($i, 2); print substr($i, 2) > candidates } }
' "$work/records" | LC_ALL=C sort -u >"$work/paths"
tr '\n' '\0' <"$work/paths" | xargs -0 -r realpath -m -- >"$work/reals"
[ "$(wc -l <"$work/paths")" -eq "$(wc -l <"$work/reals")" ] || fail "cannot find the real paths of the included files"
paste "$work/paths" "$work/reals" >"$work/realmap"
touch "$work/candidates"
LC_ALL=C sort -u "$work/candidates" | while IFS= read -r p; do
    if [ -f "$p" ]; then printf '%s\n' "$p"; fi
done >"$work/existing"
awk -v top="$top" -v roots="$work/roots" -v seen="$work/seen.all" -f "$layers/paths.awk" -f "$layers/resolve.awk" \
    "$work/realmap" "$work/existing" "$work/records" | LC_ALL=C sort -u >"$work/edges"
LC_ALL=C sort -u "$work/seen.all" >"$work/seen"
