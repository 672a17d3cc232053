#!/bin/sh
# tagsift_cli refuses an input or an output that is not a regular file at
# once (a named pipe nobody reads or writes, a device), and a report it
# cannot write fails the run, also under a file-size limit. Usage: cli_special_files.sh <tagsift_cli>
cli=$1
dir=$(mktemp -d "${TMPDIR:-/tmp}/tagsift-cli-XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT
printf '\002\000\000\001' >"$dir/rec.dat"
mkfifo "$dir/pipe.dat"
failed=0

# expect <status> <what> <prepare command> <arguments...>
expect() {
    want=$1 what=$2 prepare=$3
    shift 3
    rm -rf "$dir/out" && mkdir "$dir/out" && (cd "$dir/out" && eval "$prepare")
    # The bound only keeps a waiting driver from hanging the test.
    timeout 60 "$cli" --output "$dir/out" --mode T2 --family RQ50X0 --resolution 16 --quiet "$@" \
        >"$dir/log" 2>&1
    got=$?
    if [ "$got" -ne "$want" ]; then
        echo "FAIL $what: exit $got, expected $want (124: still waiting)"
        cat "$dir/log"
        failed=1
    else
        echo "ok   $what: exit $got: $(tail -n 1 "$dir/log")"
    fi
}

expect 3 "input is a named pipe" ":" --input "$dir/pipe.dat"
expect 3 "input is a device" ":" --input /dev/null
expect 5 "parsed text is a named pipe" "mkfifo rec_parsed.txt" --input "$dir/rec.dat"
expect 5 "report is a named pipe" "mkfifo rec_report.txt" --input "$dir/rec.dat" --report
expect 5 "report is a folder" "mkdir rec_report.txt" --input "$dir/rec.dat" --report
expect 0 "unwanted report is a named pipe" "mkfifo rec_report.txt" --input "$dir/rec.dat"

# A file-size limit (ulimit -f, here 8 blocks) on a parsed text that is far
# larger: the run ends with its save error, not killed by SIGXFSZ (153).
head -c 262144 /dev/zero >"$dir/big.dat"
rm -rf "$dir/out" && mkdir "$dir/out"
(ulimit -f 8 && exec timeout 60 "$cli" --output "$dir/out" --mode T2 --family RQ50X0 --resolution 16 --quiet \
    --input "$dir/big.dat") >"$dir/log" 2>&1
got=$?
if [ "$got" -ne 7 ]; then
    echo "FAIL parsed text past the file-size limit: exit $got, expected 7"
    cat "$dir/log"
    failed=1
else
    echo "ok   parsed text past the file-size limit: exit $got: $(tail -n 1 "$dir/log")"
fi
exit $failed
