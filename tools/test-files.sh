#!/usr/bin/env bash
# The testthat files of tests/testthat side by side, each in an R process
# of its own against the installed package (the first library of R_LIBS),
# JOBS at a time, the files that took longest last time first. Each
# file's output goes to LOGDIR/<file>.log and its time to LOGDIR/times.
# Every file runs; then the run fails when any file failed (a failed
# expectation, an error, a crash), printing the logs of those that did.
#   tools/test-files.sh LOGDIR JOBS [PATTERN]
# PATTERN (a regular expression) keeps the files whose name, without
# test- and .R, it matches, as testthat's filter does.
set -euo pipefail
logdir=$1
jobs=$2
pattern=${3:-.}
mkdir -p "$logdir"
logdir=$(cd "$logdir" && pwd)
cd "$(dirname "$0")/../tests"
previous="$logdir/times"
[ -f "$previous" ] && mv "$previous" "$logdir/times.last"

# The files, the longest of the last run first (files it did not see
# first of all, then by size).
files=$(for f in testthat/test-*.R; do
    name=${f#testthat/test-}; name=${name%.R}
    echo "$name" | grep -E -q -- "$pattern" || continue
    last=$(awk -v n="$name" '$1 == n { print $3 }' "$logdir/times.last" 2>/dev/null || true)
    printf '%s %s %s\n' "${last:-999999}" "$(wc -c < "$f")" "$name"
done | sort -k1,1nr -k2,2nr | awk '{ print $3 }')
[ -n "$files" ] || { echo "no test file matches '$pattern'" >&2; exit 1; }

one() {
    local name=$1 start status
    start=$(date +%s.%N)
    status=0
    Rscript -e "testthat::test_dir('testthat', filter = '^$name\$', package = 'Quorvane',
                  load_package = 'installed', stop_on_failure = TRUE, reporter = 'summary')" \
        > "$logdir/$name.log" 2>&1 || status=$?
    awk -v n="$name" -v s="$status" -v t0="$start" -v t1="$(date +%s.%N)" \
        'BEGIN { printf "%s %s %.1f\n", n, (s == 0 ? "ok" : "FAILED"), t1 - t0 }' >> "$logdir/times"
    return 0
}
export -f one
export logdir
: > "$logdir/times"
echo "$files" | xargs -P "$jobs" -I{} bash -c 'one {}'

failed=$(awk '$2 != "ok" { print $1 }' "$logdir/times")
missing=$(for n in $files; do grep -q "^$n " "$logdir/times" || echo "$n"; done)
sort -k3,3nr "$logdir/times" | awk '{ printf "  %-14s %-6s %7.1f s\n", $1, $2, $3 }'
if [ -n "$failed$missing" ]; then
    for n in $failed; do echo "==== test-$n.R failed:"; cat "$logdir/$n.log"; done
    for n in $missing; do echo "==== test-$n.R did not run"; done
    exit 1
fi
