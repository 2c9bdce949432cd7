#!/usr/bin/env bash
# Starts a one-node SLURM cluster of its own (munged, slurmctld and slurmd
# as plain processes, with their key, configuration, state and spool in a
# temporary folder and ports of their own), runs the cluster tests against
# it, and stops every daemon by its pid at the end, also when a test fails.
#   tools/test-cluster.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(mktemp -d)
pids=()
stop_all() {
    for p in "${pids[@]:-}"; do [ -n "$p" ] && kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]:-}"; do [ -n "$p" ] && while kill -0 "$p" 2>/dev/null; do sleep 0.2; done; done
    if [ -f "$root/munged.pid" ]; then
        m=$(cat "$root/munged.pid")
        kill "$m" 2>/dev/null || true
        while kill -0 "$m" 2>/dev/null; do sleep 0.2; done
    fi
    if [ -n "${QUORVANE_KEEP_CLUSTER:-}" ]; then echo "kept $root"; else rm -rf "$root"; fi
}
trap stop_all EXIT

mkdir -p "$root/state" "$root/spool" "$root/work"
dd if=/dev/urandom bs=1 count=1024 of="$root/munge.key" 2>/dev/null
chmod 400 "$root/munge.key"
/usr/sbin/munged --key-file="$root/munge.key" --socket="$root/munge.socket" \
    --pid-file="$root/munged.pid" --log-file="$root/munged.log" \
    --seed-file="$root/munge.seed" --force
# Ports of its own: two free ones above 20000.
read -r ctl_port node_port < <(python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*[x.getsockname()[1] for x in s])')
host=$(hostname)
memory=$(awk '/MemTotal/ {print int($2 / 1024 * 0.8)}' /proc/meminfo)
cat > "$root/slurm.conf" <<CONF
ClusterName=quorvane-test
SlurmctldHost=$host
SlurmUser=root
SlurmdUser=root
SlurmctldPort=$ctl_port
SlurmdPort=$node_port
AuthType=auth/munge
AuthInfo=socket=$root/munge.socket
CredType=cred/munge
StateSaveLocation=$root/state
SlurmdSpoolDir=$root/spool
SlurmctldPidFile=$root/slurmctld.pid
SlurmdPidFile=$root/slurmd.pid
SlurmctldLogFile=$root/slurmctld.log
SlurmdLogFile=$root/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU_Memory
SchedulerType=sched/backfill
ReturnToService=2
MpiDefault=none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
NodeName=$host CPUs=$(nproc) RealMemory=$memory State=UNKNOWN
PartitionName=test Nodes=ALL Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF="$root/slurm.conf"
# The scheduler's tools ask for the user's own jobs (squeue --user=$USER),
# which a shell without a login may not have set.
USER=${USER:-$(id -un)}
export USER
# No accounting database here: sacct's stand-in reads slurmctld's record.
PATH="$PWD/tests/cluster/bin:$PATH"
export PATH
/usr/sbin/slurmctld -D -f "$SLURM_CONF" > "$root/slurmctld.out" 2>&1 &
pids+=($!)
/usr/sbin/slurmd -D -f "$SLURM_CONF" > "$root/slurmd.out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
    sinfo -h -o %T 2>/dev/null | grep -q idle && break
    sleep 0.2
done
sinfo
if [ -n "${QUORVANE_CLUSTER_COMMAND:-}" ]; then
    # For a look at the cluster by hand: another command run against it.
    $QUORVANE_CLUSTER_COMMAND
else
    Rscript tests/cluster/slurm_slice.R "$root/work"
fi
