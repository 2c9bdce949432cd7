#!/usr/bin/env bash
# Installs what building and testing Quorvane needs, wherever it is missing:
#   tools/setup.sh r PKG...   R packages (CRAN, else Debian's r-cran-*)
#   tools/setup.sh system     CMake, GoogleTest and the sanitizer runtimes
#                             (Debian packages)
set -euo pipefail

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; elif command -v sudo >/dev/null; then sudo "$@"; else return 1; fi; }

apt_updated=
apt_install() {
    command -v apt-get >/dev/null || return 1
    if [ -z "$apt_updated" ]; then as_root apt-get update -qq || return 1; apt_updated=1; fi
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@"
}

missing_r() {
    Rscript --vanilla -e 'p <- commandArgs(TRUE); ok <- vapply(p, requireNamespace, logical(1), quietly = TRUE); cat(p[!ok])' "$@"
}

case "${1:-}" in
r)
    shift
    need=$(missing_r "$@")
    [ -z "$need" ] && exit 0
    echo "installing R packages: $need"
    lib=$(Rscript --vanilla -e 'cat(.libPaths()[1])')
    if [ -w "$lib" ]; then
        # shellcheck disable=SC2086
        Rscript --vanilla -e 'install.packages(commandArgs(TRUE), repos = "https://cloud.r-project.org", Ncpus = 2)' $need || true
    fi
    need=$(missing_r $need)
    if [ -n "$need" ]; then
        # shellcheck disable=SC2086
        apt_install $(for p in $need; do echo "r-cran-$(echo "$p" | tr '[:upper:]' '[:lower:]')"; done)
    fi
    need=$(missing_r $need)
    [ -z "$need" ] || { echo "could not install R packages: $need" >&2; exit 1; }
    ;;
system)
    pkgs=
    command -v cmake >/dev/null || pkgs="$pkgs cmake"
    [ -f /usr/include/gtest/gtest.h ] || pkgs="$pkgs libgtest-dev"
    command -v g++ >/dev/null || pkgs="$pkgs g++"
    # sanitizer runtimes for make check-memory
    if command -v g++ >/dev/null; then
        [ -f "$(g++ -print-file-name=libasan.so)" ] || pkgs="$pkgs libasan8"
        [ -f "$(g++ -print-file-name=libubsan.so)" ] || pkgs="$pkgs libubsan1"
    fi
    [ -z "$pkgs" ] && exit 0
    echo "installing system packages:$pkgs"
    # shellcheck disable=SC2086
    apt_install $pkgs
    ;;
*)
    echo "usage: tools/setup.sh r PKG... | system" >&2
    exit 2
    ;;
esac
