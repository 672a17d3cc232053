# scripts/check-layers: the units of a compile database as CMake writes it
# (compile_commands.json: an object per unit, its "directory", "command"
# and "file" each on a line of its own). Prints "directory TAB file TAB
# command" per unit, the file made absolute; fails on any other form.
function bad(why) {
    printf "check-layers: cannot read the compile database %s (line %d: %s)\n", FILENAME, FNR, why > "/dev/stderr"
    failed = 1
    exit 1
}
# A JSON string's text; its escapes other than \" \\ \/ fail.
function text(s,    out, i, c) {
    out = ""
    for (i = 1; i <= length(s); i++) {
        c = substr(s, i, 1)
        if (c == "\\") {
            c = substr(s, ++i, 1)
            if (c != "\"" && c != "\\" && c != "/") bad("an escape other than \\\" \\\\ \\/")
        } else if (c == "\t") bad("a tab")
        out = out c
    }
    return out
}
/^[[:space:]]*[\[\]][[:space:]]*$/ { next }
/^[[:space:]]*\{[[:space:]]*$/ { delete unit; open = 1; next }
/^[[:space:]]*"[a-z]+": "/ {
    if (!open) bad("a field outside a unit")
    key = $0
    sub(/^[[:space:]]*"/, "", key)
    sub(/".*/, "", key)
    value = $0
    sub(/^[[:space:]]*"[a-z]+": "/, "", value)
    if (value !~ /",?[[:space:]]*$/) bad("a field that does not end on its line")
    sub(/",?[[:space:]]*$/, "", value)
    unit[key] = text(value)
    next
}
/^[[:space:]]*\},?[[:space:]]*$/ {
    if (!open) bad("an end of nothing")
    open = 0
    if (unit["directory"] == "" || unit["file"] == "" || unit["command"] == "")
        bad("a unit without its directory, file or command")
    file = unit["file"]
    if (substr(file, 1, 1) != "/") file = unit["directory"] "/" file
    printf "%s\t%s\t%s\n", unit["directory"], file, unit["command"]
    units++
    next
}
/^[[:space:]]*$/ { next }
{ bad("a line of another form") }
END {
    if (failed) exit 1
    if (open) bad("a unit that does not end")
}
