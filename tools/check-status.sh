#!/usr/bin/env bash
# Fails on any ERROR or WARNING in an R CMD check log, and on any NOTE but
# the accepted ones:
#  - CRAN incoming feasibility: the new submission and its maintainer;
#  - future file timestamps: only "unable to verify current time", which
#    --as-cran reports on a machine without access to a time server;
#  - top-level files: only that README.md and NEWS.md cannot be checked
#    without pandoc, which the package does not need;
#  - installed package size: only the shared library in libs, which is
#    mostly the debug information of R's default -g (its code and data
#    are under half a megabyte).
set -euo pipefail
log=$1

# Body of the NOTE that follows the given check heading.
note_body() {
    awk -v head="$1" '
        index($0, "* " head " ... NOTE") == 1 { on = 1; next }
        on && /^\* / { exit }
        on { print }' "$log"
}
unexplained() {  # note_body minus the lines the pattern accepts
    note_body "$1" | grep -v -E "$2|^ *$" || true
}

problems=$(grep -E '^\* .*\.\.\. (ERROR|WARNING)' "$log" || true)
while IFS= read -r line; do
    head=${line#\* }; head=${head% ... NOTE}
    case "$head" in
    "checking CRAN incoming feasibility")
        extra=$(unexplained "$head" "Maintainer|New submission") ;;
    "checking for future file timestamps")
        extra=$(unexplained "$head" "unable to verify current time") ;;
    "checking top-level files")
        extra=$(unexplained "$head" "cannot be checked without .pandoc. being installed") ;;
    "checking installed package size")
        extra=$(unexplained "$head" "installed size is|sub-directories of 1Mb or more|^ *libs +[0-9.]+Mb$") ;;
    *)
        extra="$(note_body "$head")" ; [ -n "$extra" ] || extra="(NOTE)" ;;
    esac
    [ -z "$extra" ] || problems="$problems"$'\n'"$line"$'\n'"$extra"
done < <(grep -E '^\* .*\.\.\. NOTE$' "$log" || true)

if [ -n "$problems" ]; then
    printf 'R CMD check is not clean:%s\n' "$problems" >&2
    exit 1
fi
echo "R CMD check: clean (only the accepted NOTEs)"
