#!/usr/bin/env bash
# valgrind memcheck over the testthat suite (slow: minutes). Fails on any
# invalid read or write, use of an uninitialised value or definite leak
# whose stack passes through the package's shared library.
#   tools/valgrind.sh LIB    (LIB: a library holding the installed package)
set -euo pipefail
lib=$1
out=_build/valgrind
mkdir -p "$out"
rm -f "$out"/memcheck.*.log
R_LIBS="$lib${R_LIBS:+:$R_LIBS}" R --vanilla -d "valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite --track-origins=yes --num-callers=30 --log-file=$PWD/$out/memcheck.%p.log" \
    -e 'testthat::test_dir("tests/testthat", package = "Quorvane", load_package = "installed", stop_on_failure = TRUE, reporter = "summary")'
# One record per blank-line separated block; keep those that are errors of
# interest and pass through Quorvane.so.
found=$(awk -v RS= '
    /Invalid (read|write)|uninitialised|Conditional jump|definitely lost|Invalid free|Mismatched free/ && /Quorvane\.so/ { print; print "" }
' "$out"/memcheck.*.log)
grep -h "ERROR SUMMARY\|definitely lost:" "$out"/memcheck.*.log | sort | uniq -c
if [ -n "$found" ]; then
    echo "valgrind found errors in the package's code:" >&2
    echo "$found" >&2
    exit 1
fi
echo "valgrind: no error from the package's code"
