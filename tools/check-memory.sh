#!/usr/bin/env bash
# The package built with AddressSanitizer and UndefinedBehaviorSanitizer,
# loaded into R (the sanitizer runtime preloaded, since R itself is not
# instrumented), running the testthat suite, the gctorture pass and the
# fuzz test. Any sanitizer report ends the run with an error.
#   tools/check-memory.sh TARBALL
set -euo pipefail
tarball=$1
out=_build/asan
rm -rf "$out"
mkdir -p "$out/lib"
flags="-g -O1 -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
cat > "$out/Makevars" <<MK
CXXFLAGS = $flags
CXX17FLAGS = $flags
LDFLAGS = -fsanitize=address,undefined
MK
R_MAKEVARS_USER="$PWD/$out/Makevars" R CMD INSTALL --no-test-load -l "$out/lib" "$tarball" > "$out/install.log" 2>&1 \
    || { cat "$out/install.log"; exit 1; }
grep -q -- "-fsanitize=address" "$out/install.log" || { echo "sanitizer flags not used" >&2; exit 1; }

asan_runtime=$(g++ -print-file-name=libasan.so)
ubsan_runtime=$(g++ -print-file-name=libubsan.so)
export LD_PRELOAD="$asan_runtime $ubsan_runtime"
# R allocates for good and frees at exit as it likes: leaks are valgrind's
# part. Everything else stops the process with a report.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:halt_on_error=1:detect_stack_use_after_return=0:log_path=$PWD/$out/asan"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$PWD/$out/ubsan"
export R_LIBS="$PWD/$out/lib${R_LIBS:+:$R_LIBS}"
# Tests that read resident memory skip themselves under the sanitizers.
export QUORVANE_SANITIZED=1

run() {
    echo "== $*"
    if ! "$@"; then
        cat "$out"/asan.* "$out"/ubsan.* 2>/dev/null || true
        exit 1
    fi
}
run Rscript -e 'testthat::test_dir("tests/testthat", package = "Quorvane", load_package = "installed", stop_on_failure = TRUE, reporter = "summary")'
run Rscript tests/memory/gctorture.R
run Rscript tests/memory/fuzz.R
if ls "$out"/asan.* "$out"/ubsan.* >/dev/null 2>&1; then
    echo "sanitizer reports:" >&2
    cat "$out"/asan.* "$out"/ubsan.* >&2
    exit 1
fi
echo "check-memory: no sanitizer report"
