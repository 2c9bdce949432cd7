#!/usr/bin/env bash
# Which lines of the compiled code the testthat suite's fast tier reaches
# and the whole suite reaches: the package built with gcov's counters
# (-O0 --coverage), the fast tier and both tiers run against it, each
# with counters of its own. Lists the lines the whole suite runs and the
# fast tier does not; fails when there is any. The sanitized run
# (make check-memory) runs the fast tier only, so this is the check that
# it still reaches every compiled path the tests reach.
#   tools/tier-coverage.sh TARBALL [JOBS]     (slow: the slow tier at -O0)
set -euo pipefail
cd "$(dirname "$0")/.."
tarball=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
jobs=${2:-2}
out=$PWD/_build/coverage
rm -rf "$out"
mkdir -p "$out/src" "$out/lib"
tar xzf "$tarball" -C "$out/src"
printf 'CXXFLAGS = -O0 -g --coverage\nCXX17FLAGS = -O0 -g --coverage\nLDFLAGS = --coverage\n' > "$out/Makevars"
# Built in place, so that the counters' notes (.gcno) stay beside the
# sources.
R_MAKEVARS_USER="$out/Makevars" MAKEFLAGS="-j${INSTALL_JOBS:-2}" \
    R CMD INSTALL --no-test-load -l "$out/lib" "$out/src/Quorvane" > "$out/install.log" 2>&1 \
    || { cat "$out/install.log"; exit 1; }
build=$out/src/Quorvane/src

# Each tier's counters under a prefix of its own (GCOV_PREFIX), from every
# process of its run (the tests' child processes too).
for tier in fast all; do
    ( export GCOV_PREFIX="$out/counts-$tier" GCOV_PREFIX_STRIP=0 R_LIBS="$out/lib${R_LIBS:+:$R_LIBS}" \
             QUORVANE_TESTS=$tier QUORVANE_TEST_THREADS=${QUORVANE_TEST_THREADS:-2}
      tools/test-files.sh "$out/logs-$tier" "$jobs" ) > "$out/run-$tier.log" 2>&1 &
done
status=0
wait %1 || status=$?
wait %2 || status=$?
[ "$status" -eq 0 ] || { cat "$out/run-fast.log" "$out/run-all.log"; exit 1; }

# The lines run at least once, as source:line, per tier.
lines_run() {
    local tier=$1 counts="$out/counts-$1$build" dir
    (
        cd "$build"
        find . -name '*.gcno' | while read -r note; do
            dir=$(dirname "$note")
            [ -f "$counts/${note%.gcno}.gcda" ] || continue
            cp "$note" "$counts/$dir/"
            gcov -t -o "$counts/$dir" "$note" 2>/dev/null | awk '
                /^ *-: *0:Source:/ { src = $0; sub(/.*Source:/, "", src); next }
                { split($0, f, ":"); c = f[1]; gsub(/ /, "", c)
                  if (c ~ /^[0-9]/ && c + 0 > 0) { n = f[2]; gsub(/ /, "", n); print src ":" n } }'
        done
    ) | sed "s|^$build/||; s|^\./||" | grep -v -E '^/usr/|/site-library/|/R/include/' | sort -u > "$out/lines-$tier"
}
lines_run fast
lines_run all
comm -13 "$out/lines-fast" "$out/lines-all" > "$out/only-slow"
echo "compiled lines run: fast tier $(wc -l < "$out/lines-fast"), both tiers $(wc -l < "$out/lines-all")"
if [ -s "$out/only-slow" ]; then
    echo "lines only the slow tier runs:" >&2
    cat "$out/only-slow" >&2
    exit 1
fi
echo "every compiled line the suite runs, its fast tier runs"
