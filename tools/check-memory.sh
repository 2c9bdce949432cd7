#!/usr/bin/env bash
# The package built with AddressSanitizer and UndefinedBehaviorSanitizer,
# loaded into R (the sanitizer runtime preloaded, since R itself is not
# instrumented), running the fast tier of the testthat suite, the
# gctorture pass and the fuzz test; and the C++ unit tests built with the
# same sanitizers. Any sanitizer report ends the part with an error.
#   tools/check-memory.sh TARBALL        every part, one after another
#   tools/check-memory.sh install TARBALL   the sanitized install
#   tools/check-memory.sh testthat|gctorture|fuzz   a part against it
#   tools/check-memory.sh cpp            the sanitized C++ unit tests
# The parts after install are independent: make check-memory runs them
# side by side.
#
# The slow tier of the testthat suite (slow_test() in helper-quorvane.R:
# the long statistical checks) is left out here: it tests numbers, not
# memory, and every compiled path it reaches the fast tier reaches too
# (docs/development.md says how that was checked).
set -euo pipefail
cd "$(dirname "$0")/.."
out=_build/asan
flags="-g -O1 -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
jobs=${TEST_JOBS:-1}

install() {
    local tarball=$1
    rm -rf "$out"
    mkdir -p "$out/lib"
    cat > "$out/Makevars" <<MK
CXXFLAGS = $flags
CXX17FLAGS = $flags
LDFLAGS = -fsanitize=address,undefined
MK
    R_MAKEVARS_USER="$PWD/$out/Makevars" MAKEFLAGS="-j${INSTALL_JOBS:-2}" \
        R CMD INSTALL --no-test-load -l "$out/lib" "$tarball" > "$out/install.log" 2>&1 \
        || { cat "$out/install.log"; exit 1; }
    grep -q -- "-fsanitize=address" "$out/install.log" || { echo "sanitizer flags not used" >&2; exit 1; }
    echo "sanitized install in $out/lib"
}

# The runtime preloaded and its options; reports of a part in a folder of
# its own, so that parts side by side keep theirs apart.
sanitized_env() {
    local reports=$1
    rm -rf "$reports"
    mkdir -p "$reports"
    [ -f "$out/lib/Quorvane/DESCRIPTION" ] || { echo "no sanitized install: run 'tools/check-memory.sh install TARBALL' first" >&2; exit 1; }
    asan_runtime=$(g++ -print-file-name=libasan.so)
    ubsan_runtime=$(g++ -print-file-name=libubsan.so)
    export LD_PRELOAD="$asan_runtime $ubsan_runtime"
    # R allocates for good and frees at exit as it likes: leaks are
    # valgrind's part. Everything else stops the process with a report.
    export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:halt_on_error=1:detect_stack_use_after_return=0:log_path=$PWD/$reports/asan"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$PWD/$reports/ubsan"
    export R_LIBS="$PWD/$out/lib${R_LIBS:+:$R_LIBS}"
    # Tests that read resident memory skip themselves under the sanitizers.
    export QUORVANE_SANITIZED=1
}

# Runs a part; fails with the reports when it fails or leaves any.
run() {
    local reports=$1
    shift
    echo "== $*"
    if ! "$@"; then
        cat "$reports"/asan.* "$reports"/ubsan.* 2>/dev/null || true
        exit 1
    fi
    if ls "$reports"/asan.* "$reports"/ubsan.* >/dev/null 2>&1; then
        echo "sanitizer reports:" >&2
        cat "$reports"/asan.* "$reports"/ubsan.* >&2
        exit 1
    fi
    echo "no sanitizer report ($reports)"
}

part() {
    local what=$1 reports="$out/reports/$1"
    case "$what" in
    testthat)
        sanitized_env "$reports"
        # The fast tier, its files side by side; the tests' threads fixed.
        QUORVANE_TESTS=fast QUORVANE_TEST_THREADS=${QUORVANE_TEST_THREADS:-2} \
            run "$reports" tools/test-files.sh "$out/testthat" "$jobs" ;;
    gctorture)
        sanitized_env "$reports"
        run "$reports" Rscript tests/memory/gctorture.R ;;
    fuzz)
        sanitized_env "$reports"
        run "$reports" Rscript tests/memory/fuzz.R ;;
    cpp)
        # The C++ unit tests (plain C++, no R) under the same sanitizers,
        # built beside the sanitized install (which starts by clearing its
        # folder), so that the two can build at once.
        local cpp=_build/asan-cpp
        reports="$cpp/reports"
        rm -rf "$reports"
        mkdir -p "$reports"
        cmake -S tests/cpp -B "$cpp" -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
        cmake --build "$cpp" -j "${INSTALL_JOBS:-2}"
        ASAN_OPTIONS="abort_on_error=1:halt_on_error=1:log_path=$PWD/$reports/asan" \
        UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$PWD/$reports/ubsan" \
            run "$reports" "$cpp/quorvane_cpp_tests" ;;
    *)
        echo "usage: tools/check-memory.sh TARBALL | install TARBALL | testthat | gctorture | fuzz | cpp" >&2
        exit 2 ;;
    esac
}

case "${1:-}" in
install) install "${2:?the tarball}" ;;
testthat|gctorture|fuzz|cpp) part "$1" ;;
*.tar.gz)
    install "$1"
    for p in cpp testthat gctorture fuzz; do ( part "$p" ); done
    echo "check-memory: no sanitizer report" ;;
*) part "${1:-}" ;;
esac
