# scripts/check-layers: the include directives of source files, by their
# text. Reads the files given; prints, for each line that starts an
# #include, #include_next or #import (or its %: spelling) outside comments
# and string literals, "file:line:text" with the lines that a backslash
# splices into it joined; and, for each line that only looks so (inside a
# comment or a string literal, raw ones included), "file:line:" with no
# text after it. Before a directive line that a #line makes the compiler
# count otherwise, "file:line:=N" says it counts it as N.
BEGIN {
    directive = "^[[:space:]]*(\\/\\*([^*]|\\*+[^*\\/])*\\*+\\/[[:space:]]*)*(#|%:)[[:space:]]*(include|include_next|import)([^A-Za-z0-9_]|$)"
}
FNR == 1 {
    state = ""
    delim = ""
    shift = 0
}
{
    line = $0
    sub(/\r$/, "", line)
    # A directive line is read whole, its splices joined.
    if (state == "" && line ~ directive) {
        start = FNR
        text = line
        while (text ~ /\\$/ && (getline more) > 0) {
            sub(/\r$/, "", more)
            text = substr(text, 1, length(text) - 1) more
        }
        if (shift) print FILENAME ":" start ":=" (start + shift)
        print FILENAME ":" start ":" text
        # What follows the header name may open a comment.
        rest = text
        sub(/^[^"<]*("[^"]*"|<[^>]*>)?/, "", rest)
        scan(rest)
        next
    }
    # A block comment that ends before a directive on its last line.
    if (state == "c" && (i = index(line, "*/")) && substr(line, i + 2) ~ directive) {
        print FILENAME ":" FNR ":" substr(line, i + 2)
        state = ""
        scan(substr(line, i + 2))
        next
    }
    # "#line N": the compiler counts the next line as N.
    if (state == "" && match(line, /^[[:space:]]*(#|%:)[[:space:]]*line[[:space:]]+[0-9]+([^0-9]|$)/)) {
        n = substr(line, RSTART, RLENGTH)
        sub(/^[^0-9]*/, "", n)
        shift = (n + 0) - (FNR + 1)
    }
    if (state != "" && line ~ /^[[:space:]]*(#|%:)[[:space:]]*(include|include_next|import)([^A-Za-z0-9_]|$)/)
        print FILENAME ":" FNR ":"
    scan(line)
}
# Follows the comments and literals of a line: state is "" (code), "c" (in
# a block comment), "r" (in a raw string literal ending with delim) or "l"
# (in a line comment spliced onto the next line).
function scan(s,    i, c, q, body, end) {
    if (state == "l") {
        if (s !~ /\\$/) state = ""
        return
    }
    while (s != "") {
        if (state == "c") {
            i = index(s, "*/")
            if (!i) return
            s = substr(s, i + 2)
            state = ""
            continue
        }
        if (state == "r") {
            end = ")" delim "\""
            i = index(s, end)
            if (!i) return
            s = substr(s, i + length(end))
            state = ""
            continue
        }
        if (!match(s, /\/\*|\/\/|"|'/)) return
        c = substr(s, RSTART, RLENGTH)
        if (c == "/*") {
            s = substr(s, RSTART + 2)
            state = "c"
            continue
        }
        if (c == "//") {
            if (s ~ /\\$/) state = "l"
            return
        }
        q = RSTART
        if (c == "\"" && substr(s, 1, q - 1) ~ /(^|[^A-Za-z0-9_])(u8|u|U|L)?R$/) {
            body = substr(s, q + 1)
            i = index(body, "(")
            if (!i) return
            delim = substr(body, 1, i - 1)
            s = substr(body, i + 1)
            state = "r"
            continue
        }
        # A digit separator (1'000) is no character literal.
        if (c == "'" && substr(s, 1, q - 1) ~ /[0-9][0-9A-Fa-f]*$/ && substr(s, q + 1, 1) ~ /[0-9A-Fa-f]/) {
            s = substr(s, q + 1)
            continue
        }
        body = substr(s, q + 1)
        if (c == "\"") {
            if (!match(body, /^([^"\\]|\\.)*"/)) return
        } else if (!match(body, /^([^'\\]|\\.)*'/)) return
        s = substr(body, RLENGTH + 1)
    }
}
