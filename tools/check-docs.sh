#!/usr/bin/env bash
# Fails when man/, NAMESPACE or DESCRIPTION are not what the
# roxygen blocks in R/ give:
# regenerates them in a copy of the package and compares.
#   tools/check-docs.sh
set -euo pipefail
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
cp -r DESCRIPTION NAMESPACE R man data "$copy"/
Rscript tools/document.R "$copy" > "$copy/document.log" 2>&1 \
    || { cat "$copy/document.log"; exit 1; }
if ! diff -r -u man "$copy/man" || ! diff -u NAMESPACE "$copy/NAMESPACE" ||
        ! diff -u DESCRIPTION "$copy/DESCRIPTION"; then
    echo "man/, NAMESPACE or DESCRIPTION is out of date: run 'make document' and commit the result" >&2
    exit 1
fi
echo "man/, NAMESPACE and DESCRIPTION: up to date with the roxygen blocks"

# The arithmetic check's known bits, regenerated from the R transcription.
mkdir -p "$copy/bits/R" "$copy/bits/tests"
cp -r tests/testthat "$copy/bits/tests/"
cp R/schemas.R "$copy/bits/R/"
Rscript tools/arithmetic-bits.R "$copy/bits"
if ! diff -u R/arithmetic-cases.R "$copy/bits/R/arithmetic-cases.R"; then
    echo "R/arithmetic-cases.R is out of date: run 'make arithmetic-bits' and commit the result" >&2
    exit 1
fi
echo "R/arithmetic-cases.R: the bits of the R transcription"
