#!/usr/bin/env bash
# The steps' table that make test and make ci end with: each step noted by
# tools/step.sh (name, ok or FAILED, seconds), the failed ones named again.
#   tools/steps-summary.sh STEPS-FILE
set -euo pipefail
steps=$1
[ -s "$steps" ] || { echo "no step ran"; exit 0; }
echo "== steps (seconds each; side by side, so they add up to more than the run):"
awk '{ printf "  %-18s %-6s %6d s\n", $1, $2, $3 }' "$steps"
failed=$(awk '$2 != "ok" { print $1 }' "$steps" | tr '\n' ' ')
if [ -n "$failed" ]; then
    echo "== FAILED: $failed(their logs are printed above, and in _build/logs)"
fi
