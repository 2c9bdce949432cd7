#!/usr/bin/env bash
# Installs what building and testing Quorvane needs, wherever it is missing:
#   tools/setup.sh r PKG...   R packages, from the repositories R is
#                             configured with (getOption("repos"): the site
#                             and user profiles are read), else Debian's
#                             r-cran-* packages
#   tools/setup.sh r PKG>=V   the same, or newer, where an older one is there
#   tools/setup.sh cluster F  SLURM's daemons and munge (Debian packages),
#                             those it installs noted in the file F
#   tools/setup.sh cluster-remove F   the packages noted in F purged
#   tools/setup.sh system     CMake, GoogleTest, the sanitizer runtimes,
#                             checkbashisms, qpdf, and for the site pandoc,
#                             Chromium and the libraries its R packages
#                             compile against (Debian packages)
set -euo pipefail

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; elif command -v sudo >/dev/null; then sudo "$@"; else return 1; fi; }

apt_updated=
apt_install() {
    command -v apt-get >/dev/null || return 1
    if [ -z "$apt_updated" ]; then as_root apt-get update -qq || return 1; apt_updated=1; fi
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@"
}

# The packages not installed, or older than a version asked for as
# name>=version.
missing_r() {
    Rscript -e '
p <- commandArgs(TRUE)
name <- sub(">=.*", "", p)
least <- ifelse(grepl(">=", p), sub(".*>=", "", p), "0.0")
ok <- vapply(seq_along(p), function(i) {
  requireNamespace(name[i], quietly = TRUE) &&
    utils::packageVersion(name[i]) >= package_version(least[i])
}, logical(1))
cat(name[!ok])' "$@"
}

# Installs the packages from the configured repositories; stops, saying how
# to configure one, when there is none.
install_from_repos() {
    Rscript -e '
repos <- getOption("repos")
repos <- repos[!is.na(repos) & nzchar(repos) & repos != "@CRAN@"]
if (length(repos) == 0) {
  message("No package repository is configured for R, so the R packages ",
          "Quorvane needs cannot be installed. Set one in your R profile ",
          "(~/.Rprofile, or Rprofile.site for the whole machine), e.g. ",
          "options(repos = c(CRAN = \"<address of a CRAN mirror>\")), ",
          "and run this again.")
  quit(status = 3)
}
install.packages(commandArgs(TRUE), repos = repos, Ncpus = 2)' "$@"
}

case "${1:-}" in
cluster)
    # a one-node SLURM cluster for make test-cluster: the daemons and
    # munge, installed only (tools/test-cluster.sh starts and stops them).
    # The packages this installs are noted in the file $2, for
    # cluster-remove: Debian's packages enable their services, and a
    # SLURM client without a cluster's configuration makes the core
    # counting of the R session (parallelly) warn.
    record=${2:?a file to note the packages in}
    : > "$record"
    pkgs=
    [ -x /usr/sbin/slurmctld ] || pkgs="$pkgs slurm-wlm"
    [ -x /usr/sbin/munged ] || pkgs="$pkgs munge"
    [ -z "$pkgs" ] && exit 0
    echo "installing system packages:$pkgs"
    installed() { dpkg-query -W -f '${db:Status-Abbrev} ${Package}\n' | sed -n 's/^ii *//p' | sort; }
    before=$(mktemp)
    installed > "$before"
    # shellcheck disable=SC2086
    apt_install $pkgs
    installed | comm -13 "$before" - > "$record"
    rm -f "$before"
    ;;
cluster-remove)
    # the packages cluster noted in the file $2, purged (with the
    # services they enabled)
    record=${2:?the file cluster noted the packages in}
    if [ -s "$record" ]; then
        echo "removing system packages: $(tr '\n' ' ' < "$record")"
        # shellcheck disable=SC2046
        as_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq $(cat "$record") >/dev/null
    fi
    rm -f "$record"
    ;;
r)
    shift
    need=$(missing_r "$@")
    [ -z "$need" ] && exit 0
    echo "installing R packages: $need"
    lib=$(Rscript -e 'cat(.libPaths()[1])')
    if [ -w "$lib" ]; then
        status=0
        # shellcheck disable=SC2086
        install_from_repos $need || status=$?
        [ "$status" -ne 3 ] || exit 1
    fi
    need=$(missing_r $need)
    if [ -n "$need" ]; then
        # shellcheck disable=SC2086
        apt_install $(for p in $need; do echo "r-cran-$(echo "$p" | tr '[:upper:]' '[:lower:]')"; done) || true
    fi
    need=$(missing_r $need)
    [ -z "$need" ] || { echo "could not install R packages: $need" >&2; exit 1; }
    ;;
system)
    pkgs=
    command -v cmake >/dev/null || pkgs="$pkgs cmake"
    [ -f /usr/include/gtest/gtest.h ] || pkgs="$pkgs libgtest-dev"
    command -v g++ >/dev/null || pkgs="$pkgs g++"
    # R CMD check reads ./configure with checkbashisms, and the vignette's
    # PDF sizes with qpdf
    command -v checkbashisms >/dev/null || pkgs="$pkgs devscripts"
    command -v qpdf >/dev/null || pkgs="$pkgs qpdf"
    # sanitizer runtimes for make check-memory
    if command -v g++ >/dev/null; then
        [ -f "$(g++ -print-file-name=libasan.so)" ] || pkgs="$pkgs libasan8"
        [ -f "$(g++ -print-file-name=libubsan.so)" ] || pkgs="$pkgs libubsan1"
    fi
    # the site: pandoc renders it, Chromium looks at it, and the R packages
    # that build it compile against these libraries
    command -v pandoc >/dev/null || pkgs="$pkgs pandoc"
    command -v chromium >/dev/null || pkgs="$pkgs chromium"
    for dev in libcurl4-openssl-dev libssl-dev libxml2-dev libfontconfig1-dev \
               libfreetype6-dev libharfbuzz-dev libfribidi-dev libpng-dev \
               libtiff5-dev libjpeg-dev libwebp-dev; do
        dpkg-query -W -f='${Status}' "$dev" 2>/dev/null | grep -q "ok installed" ||
            pkgs="$pkgs $dev"
    done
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
