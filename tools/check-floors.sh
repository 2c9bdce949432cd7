#!/usr/bin/env bash
# The C++ floors: each folder of src/ includes only the folders below it,
#   binding -> exact | threads -> routines -> stable | unstable | random -> engine
#   binding -> estimate   (beside engine: it includes no other floor)
# (a folder may include its own files), and R's headers appear in binding/
# and exact/ only; on the R side, every .Call is in R/module.R. Fails
# naming every include or call that breaks a rule.
set -euo pipefail
cd "$(dirname "$0")/../src"

floor() {
    case "$1" in
    engine | estimate) echo 0 ;;
    stable | unstable | random) echo 1 ;;
    routines) echo 2 ;;
    exact | threads) echo 3 ;;
    binding) echo 4 ;;
    *) echo "" ;;
    esac
}

problems=""
while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    include=${rest#*:}
    from=${file%%/*}
    case "$include" in
    *'<Rcpp'* | *'<R.h>'* | *'<Rinternals.h>'* | *'<Rmath.h>'* | *'<R_ext/'*)
        case "$from" in
        binding | exact) ;;
        *) problems+="$file:$line: R header outside binding/ and exact/: $include"$'\n' ;;
        esac
        continue ;;
    esac
    target=$(sed -n 's/.*#include *"\([a-z_]*\)\/.*/\1/p' <<<"$include")
    [ -n "$target" ] || continue
    [ "$target" = "$from" ] && continue
    a=$(floor "$from"); b=$(floor "$target")
    if [ -z "$a" ] || [ -z "$b" ]; then
        problems+="$file:$line: a folder with no floor: $include"$'\n'
    elif [ "$b" -ge "$a" ]; then
        problems+="$file:$line: $from/ includes $target/, which is not below it"$'\n'
    fi
done < <(grep -rn '^ *# *include' --include='*.h' --include='*.cpp' . | sed 's#^\./##')

if ls ./*.h ./*.cpp > /dev/null 2>&1; then
    problems+="sources directly in src/ belong to a floor's folder"$'\n'
fi
# On the R side the module has one face: every .Call of the package in
# R/module.R (documentation lines aside).
while IFS= read -r hit; do
    problems+="R/$hit: a call of the module outside R/module.R"$'\n'
done < <(cd ../R && grep -n '\.Call(' -- *.R | grep -v "^module\.R:" | grep -v "^[^:]*:[0-9]*: *#'" || true)
if [ -n "$problems" ]; then
    printf 'The C++ floors are broken:\n%s' "$problems" >&2
    exit 1
fi
echo "C++ floors: every include goes down, R's headers only in binding/ and exact/;"
echo "the module's calls all in R/module.R"
