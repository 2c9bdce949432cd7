#!/usr/bin/env bash
# One step of the build and tests, run with its output in a log of its
# own, so that steps run side by side (make -j) do not mix their lines:
# prints the step's start, its end with its time and, when it fails, its
# whole log; notes "name status seconds" in _build/logs/steps. Its exit
# status is the command's.
#   tools/step.sh NAME COMMAND [ARG...]
set -uo pipefail
name=$1
shift
logs=${QUORVANE_LOGS:-_build/logs}
mkdir -p "$logs"
log="$logs/$name.log"
echo "== $name: started $(date -u +%H:%M:%S)"
start=$(date +%s.%N)
"$@" > "$log" 2>&1
status=$?
seconds=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.0f", b - a }')
if [ "$status" -eq 0 ]; then
    echo "== $name: ok in $seconds s (log $log)"
    echo "$name ok $seconds" >> "$logs/steps"
else
    echo "== $name: FAILED (status $status) after $seconds s; its log, $log:"
    sed "s/^/$name| /" "$log"
    echo "== $name: FAILED (status $status) after $seconds s"
    echo "$name FAILED $seconds" >> "$logs/steps"
fi
exit "$status"
