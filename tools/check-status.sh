#!/usr/bin/env bash
# Fails on any ERROR or WARNING in an R CMD check log, and on any NOTE but
# the accepted ones: the missing routine registration (the entry points are
# found by their exported names) and, under --as-cran, the new submission.
set -euo pipefail
log=$1
bad=$(grep -E '^\* .*\.\.\. (ERROR|WARNING)' "$log" || true)
notes=$(grep -E '^\* .*\.\.\. NOTE' "$log" \
        | grep -v -E 'checking compiled code|checking CRAN incoming feasibility' || true)
if grep -q 'checking compiled code ... NOTE' "$log"; then
    # the compiled-code NOTE may only be about registration
    other=$(sed -n '/checking compiled code ... NOTE/,/^\*/p' "$log" | sed '1d;$d' \
            | grep -v -E 'R_registerRoutines|R_useDynamicSymbols|registration|^ *$|It is good practice|Writing portable packages|Registering native routines|routines' || true)
    [ -z "$other" ] || notes="$notes"$'\n'"compiled code: $other"
fi
if grep -q 'checking CRAN incoming feasibility ... NOTE' "$log"; then
    other=$(sed -n '/checking CRAN incoming feasibility ... NOTE/,/^\*/p' "$log" | sed '1d;$d' \
            | grep -v -E 'Maintainer|New submission|^ *$' || true)
    [ -z "$other" ] || notes="$notes"$'\n'"incoming: $other"
fi
if [ -n "$bad$notes" ]; then
    printf 'R CMD check is not clean:\n%s\n%s\n' "$bad" "$notes" >&2
    exit 1
fi
echo "R CMD check: clean (only the accepted NOTEs)"
