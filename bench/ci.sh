#!/usr/bin/env bash
# CI's time from a fresh clone: clones the committed state of this
# repository into a new folder, runs .ci/run there (set-up included, as CI
# runs it: CI=true) and writes its whole time, each step's time and the
# machine's load before, during and after into RESULT (a folder).
#   bench/ci.sh RESULT [CPUS]
# CPUS, a CPU list for taskset (e.g. 0,1), holds the run to those cores,
# as on a smaller machine: nproc, and so the steps' and the tests' share
# of work, follow it.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
result=${1:?a folder for the result}
cpus=${2:-}
mkdir -p "$result"
result=$(cd "$result" && pwd)
clone=$(mktemp -d /tmp/quorvane-ci.XXXXXX)
git clone -q "$repo" "$clone/repo"
# The shared season that the SLURM slice reads (../shared beside the
# repository), as CI has it.
[ -d "$repo/../shared" ] && ln -s "$(cd "$repo/../shared" && pwd)" "$clone/shared"
cd "$clone/repo"
echo "commit $(git rev-parse --short HEAD), $(nproc) cores here${cpus:+, held to CPUs $cpus}" | tee "$result/summary"

# The load, every 30 s while CI runs.
( while sleep 30; do echo "$(date -u +%H:%M:%S) $(cut -d' ' -f1-3 /proc/loadavg)"; done ) > "$result/load" &
sampler=$!
trap 'kill "$sampler" 2>/dev/null || true' EXIT

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$result/summary"
start=$(date +%s)
status=0
if [ -n "$cpus" ]; then
    CI=true taskset -c "$cpus" bash .ci/run > "$result/ci.log" 2>&1 || status=$?
else
    CI=true bash .ci/run > "$result/ci.log" 2>&1 || status=$?
fi
seconds=$(( $(date +%s) - start ))
{
    echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "load during (1-min average, every 30 s): $(awk '{ print $2 }' "$result/load" | sort -n | awk '{ a[NR] = $1 } END { if (NR) printf "min %s, median %s, max %s", a[1], a[int((NR + 1) / 2)], a[NR] }')"
    echo ".ci/run: status $status, $seconds s ($(( seconds / 60 )) min $(( seconds % 60 )) s)"
    echo "steps (seconds each, side by side):"
    [ -f _build/logs/steps ] && awk '{ printf "  %-18s %-6s %6d\n", $1, $2, $3 }' _build/logs/steps
} | tee -a "$result/summary"
cp -r _build/logs "$result/logs" 2>/dev/null || true
cd /
rm -rf "$clone"
exit "$status"
