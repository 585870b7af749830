#!/usr/bin/env bash
# A single-node Slurm on this machine for the tests of the Slurm engine of
# talvo-sweep (needs root, and the Debian packages slurm-wlm and munge).
#
#   scripts/slurm-local.sh start        writes a slurm.conf for this host with 2 CPUs, a munge
#                                       key if missing, starts munged, slurmctld and slurmd and
#                                       waits until the node is idle
#   scripts/slurm-local.sh stop         stops them by their process ids
#   scripts/slurm-local.sh run CMD...   start, CMD with SLURM_CONF set, stop (also when CMD or
#                                       the start fails); the status is CMD's
#
# Everything lives in $TALVO_SLURM_DIR (default /tmp/talvo-slurm): its own munge socket and
# key, its own ports (16817, 16818), so that it meets no other Slurm or munge on the machine.
set -euo pipefail

state=${TALVO_SLURM_DIR:-/tmp/talvo-slurm}
conf=$state/slurm.conf
wait_seconds=${TALVO_SLURM_WAIT:-60}

say() { echo "slurm-local: $*" >&2; }

stop_one() {   # name pidfile
  local pidfile=$2 pid
  [ -f "$pidfile" ] || return 0
  pid=$(cat "$pidfile" 2>/dev/null || true)
  rm -f "$pidfile"
  [[ "$pid" =~ ^[0-9]+$ ]] || return 0
  kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || { say "stopped $1 ($pid)"; return 0; }
    sleep 0.2
  done
  kill -KILL "$pid" 2>/dev/null || true
  say "killed $1 ($pid)"
}

stop() {
  stop_one slurmd "$state/slurmd.pid"
  stop_one slurmctld "$state/slurmctld.pid"
  stop_one munged "$state/munged.pid"
}

start() {
  [ "$(id -u)" -eq 0 ] || { say "must run as root"; return 1; }
  for p in munged slurmctld slurmd sinfo sbatch; do
    command -v "$p" >/dev/null || { say "$p not found: install slurm-wlm and munge"; return 1; }
  done
  stop   # leftovers of an earlier run in the same folder
  mkdir -p "$state"/ctld "$state"/slurmd "$state"/munge
  chmod 0700 "$state"/munge
  local host
  host=$(hostname -s)

  # munge: its own key and socket.
  if [ ! -s "$state/munge/munge.key" ]; then
    if command -v mungekey >/dev/null; then
      mungekey --create --keyfile="$state/munge/munge.key" --force
    else
      dd if=/dev/urandom of="$state/munge/munge.key" bs=1024 count=1 status=none
    fi
  fi
  chmod 0400 "$state/munge/munge.key"
  munged --force --key-file="$state/munge/munge.key" --socket="$state/munge/munge.socket" \
         --pid-file="$state/munged.pid" --log-file="$state/munged.log" \
         --seed-file="$state/munge/munge.seed"

  cat > "$conf" <<CONF
ClusterName=talvo-ci
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=16817
SlurmdPort=16818
SlurmUser=root
AuthType=auth/munge
AuthInfo=socket=$state/munge/munge.socket
CredType=cred/munge
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SwitchType=switch/none
MpiDefault=none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
StateSaveLocation=$state/ctld
SlurmdSpoolDir=$state/slurmd
SlurmctldPidFile=$state/slurmctld.pid
SlurmdPidFile=$state/slurmd.pid
SlurmctldLogFile=$state/slurmctld.log
SlurmdLogFile=$state/slurmd.log
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/none
MaxArraySize=10001
NodeName=$host NodeAddr=127.0.0.1 CPUs=2 State=UNKNOWN
PartitionName=debug Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
  export SLURM_CONF=$conf
  slurmctld -f "$conf"
  slurmd -f "$conf" -N "$host"

  local waited=0
  until sinfo -h -N -o '%T' 2>/dev/null | grep -qx 'idle'; do
    if [ "$waited" -ge "$wait_seconds" ]; then
      say "the node is not idle after ${wait_seconds}s"
      sinfo -N 2>&1 | sed 's/^/  /' >&2 || true
      tail -n 20 "$state/slurmctld.log" "$state/slurmd.log" >&2 || true
      return 1
    fi
    sleep 1
    waited=$((waited + 1))
  done
  say "node $host idle (SLURM_CONF=$conf)"
}

case "${1-}" in
  start) start || { stop; exit 1; } ;;
  stop) stop ;;
  run)
    shift
    [ $# -gt 0 ] || { echo "usage: $0 run CMD..." >&2; exit 2; }
    trap stop EXIT
    start
    SLURM_CONF=$conf "$@"
    ;;
  *) echo "usage: $0 start|stop|run CMD..." >&2; exit 2 ;;
esac
