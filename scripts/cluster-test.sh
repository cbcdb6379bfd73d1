#!/usr/bin/env bash
# A sharded, bagged dataset pull on a real one-node Slurm cluster started on
# this machine: munged, slurmctld and slurmd as root on loopback, with their
# configuration, state and spool in a temporary directory and private ports.
# A job array of four tasks pulls DS-BULK from the sandbox into one bag; one
# task is interrupted midway and requeued; dataset-verify --bag then checks
# the whole and writes the bag's manifests, and the bag is checked with
# sha256sum. Every step has a time limit, every daemon is stopped by its
# process id, and the temporary directory is removed, whatever happens.
#
#   scripts/cluster-test.sh            # builds kelbar and kelbar-sandbox in build/ when missing
#   KELBAR_BUILD=DIR scripts/cluster-test.sh
set -euo pipefail

# The whole run is bounded: past 15 minutes it is stopped and cleaned up.
if [[ -z "${KELBAR_CLUSTER_BOUNDED:-}" ]]; then
  export KELBAR_CLUSTER_BOUNDED=1
  exec timeout -k 20 900 "$0" "$@"
fi

cd "$(dirname "$0")/.."
REPO=$PWD
BUILD=${KELBAR_BUILD:-$REPO/build}
INSTANCES=2000
TASKS=4

say() { printf 'cluster-test: %s\n' "$*" >&2; }
die() {
  say "FAILED: $*"
  exit 1
}

[[ $(id -u) -eq 0 ]] || die "needs root (slurmd runs as root on this machine)"

# --- the packages --------------------------------------------------------
if ! command -v slurmctld >/dev/null || ! command -v munged >/dev/null; then
  say "installing slurm-wlm and munge"
  export DEBIAN_FRONTEND=noninteractive
  timeout 300 apt-get update -qq || die "apt-get update"
  timeout 600 apt-get install -y -qq --no-install-recommends slurm-wlm munge >/dev/null ||
    die "apt-get install slurm-wlm munge"
fi
for tool in munged slurmctld slurmd sbatch squeue scontrol sinfo scancel sha256sum python3; do
  command -v "$tool" >/dev/null || die "$tool not found"
done

if [[ ! -x $BUILD/kelbar || ! -x $BUILD/kelbar-sandbox ]]; then
  say "building kelbar and kelbar-sandbox in $BUILD"
  timeout 900 cmake -S "$REPO" -B "$BUILD" -G Ninja >/dev/null || die "cmake configure"
  timeout 1800 cmake --build "$BUILD" -j3 --target kelbar kelbar-sandbox >/dev/null ||
    die "build"
fi
KELBAR=$BUILD/kelbar

# --- clean-up of everything started --------------------------------------
T=$(mktemp -d /tmp/kelbar-cluster.XXXXXX)
PIDS=()   # daemons, in the order started
JOB=""
stop_pid() {
  local pid=$1
  kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}
cleanup() {
  local status=$?
  set +e
  if [[ -n $JOB ]]; then
    timeout 10 scancel "$JOB" 2>/dev/null
    # The tasks' steps end with their job; give them a moment.
    for _ in $(seq 50); do
      [[ -z $(timeout 5 squeue -h -j "$JOB" 2>/dev/null) ]] && break
      sleep 0.2
    done
  fi
  local i
  for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do stop_pid "${PIDS[i]}"; done
  if [[ $status -ne 0 && -d $T ]]; then
    for log in "$T"/*.log "$T"/out/slurm-*.out; do
      [[ -f $log ]] || continue
      say "--- $log (last lines)"
      tail -n 20 "$log" >&2
    done
  fi
  rm -rf "$T"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# wait_for SECONDS DESCRIPTION COMMAND...: runs COMMAND until it succeeds.
wait_for() {
  local seconds=$1 what=$2
  shift 2
  local end=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < end)) || die "timed out after ${seconds}s waiting for $what"
    sleep 0.2
  done
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# --- munge ---------------------------------------------------------------
mkdir -p "$T/state" "$T/spool" "$T/out" "$T/config"
head -c 1024 /dev/urandom >"$T/munge.key"
chmod 400 "$T/munge.key"
munged --foreground --force --key-file="$T/munge.key" --socket="$T/munge.socket" \
  --pid-file="$T/munged.pid" --log-file="$T/munged.log" --seed-file="$T/munge.seed" \
  >"$T/munged.out.log" 2>&1 &
PIDS+=($!)
wait_for 20 "munged" test -S "$T/munge.socket"

# --- slurm ---------------------------------------------------------------
NODE=$(hostname -s)
CTLD_PORT=$(free_port)
SLURMD_PORT=$(free_port)
export SLURM_CONF=$T/slurm.conf
cat >"$SLURM_CONF" <<EOF
ClusterName=kelbartest
SlurmctldHost=$NODE(127.0.0.1)
SlurmctldPort=$CTLD_PORT
SlurmdPort=$SLURMD_PORT
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$T/munge.socket,cred_expire=10
StateSaveLocation=$T/state
SlurmdSpoolDir=$T/spool
SlurmctldPidFile=$T/slurmctld.pid
SlurmdPidFile=$T/slurmd.pid
SlurmctldLogFile=$T/slurmctld.log
SlurmdLogFile=$T/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/backfill
JobCompType=jobcomp/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
ReturnToService=2
SlurmdParameters=config_overrides
MinJobAge=600
NodeName=$NODE NodeAddr=127.0.0.1 CPUs=$TASKS State=UNKNOWN
PartitionName=test Nodes=$NODE Default=YES MaxTime=INFINITE State=UP
EOF
slurmctld -D -i -f "$SLURM_CONF" >"$T/slurmctld.out.log" 2>&1 &
PIDS+=($!)
slurmd -D -N "$NODE" -f "$SLURM_CONF" >"$T/slurmd.out.log" 2>&1 &
PIDS+=($!)
node_idle() { [[ $(timeout 5 sinfo -h -n "$NODE" -o %T 2>/dev/null) == idle* ]]; }
wait_for 60 "the node to be idle" node_idle
say "one-node cluster up ($NODE, slurmctld port $CTLD_PORT)"

# --- the sandbox -----------------------------------------------------------
# Every reply 50 ms late, so that a task runs long enough to be interrupted.
"$BUILD/kelbar-sandbox" --listen 127.0.0.1:0 --bulk-instances "$INSTANCES" --latency-ms 50 -q \
  >"$T/sandbox.log" 2>&1 &
PIDS+=($!)
wait_for 30 "the sandbox" grep -q 'http://127.0.0.1:' "$T/sandbox.log"
URL=$(grep -o 'http://127.0.0.1:[0-9]*' "$T/sandbox.log" | head -n 1)
export KEL_CONFIG_DIR=$T/config
timeout 30 "$KELBAR" --host "$URL" user login --key kb-sandbox-demo-key >/dev/null 2>&1 ||
  die "login to the sandbox"

# --- the job array ---------------------------------------------------------
BAG=$T/bag
cat >"$T/pull.sh" <<EOF
#!/bin/bash
exec timeout 300 "$KELBAR" imaging dataset-download DS-BULK -o "$BAG" --shard auto --bag \\
  --resume --concurrency 8 --progress log --progress-interval 1
EOF
chmod +x "$T/pull.sh"
JOB=$(timeout 30 sbatch --parsable --array=0-$((TASKS - 1)) --open-mode=append \
  --output="$T/out/slurm-%A_%a.out" --chdir="$T" "$T/pull.sh") || die "sbatch"
JOB=${JOB%%;*}
say "job array $JOB submitted"

# Task 1 is interrupted once it has recorded some of its files, then requeued.
tag_lines() { [[ -f $BAG/kelbar-shard-1-of-$TASKS.sha256 ]] && (($(wc -l <"$BAG/kelbar-shard-1-of-$TASKS.sha256") >= 20)); }
wait_for 120 "task 1 to be under way" tag_lines
timeout 30 scontrol requeue "${JOB}_1" || die "scontrol requeue ${JOB}_1"
say "task ${JOB}_1 interrupted and requeued"

job_done() { [[ -z $(timeout 5 squeue -h -j "$JOB" 2>/dev/null) ]]; }
wait_for 300 "the job array to end" job_done
for ((i = 0; i < TASKS; i++)); do
  state=$(timeout 10 scontrol show job "${JOB}_$i" | grep -o 'JobState=[A-Z_]*' | head -n 1)
  code=$(timeout 10 scontrol show job "${JOB}_$i" | grep -o ' ExitCode=[0-9:]*' | head -n 1)
  [[ $state == JobState=COMPLETED && $code == " ExitCode=0:0" ]] ||
    die "task $i ended with $state$code"
done
grep -q '^已中断 (分片 1/4): ' "$T/out/slurm-${JOB}_1.out" ||
  die "task 1 shows no interrupted run in its log"
grep -q '^结束 (分片 1/4): 成功 ' "$T/out/slurm-${JOB}_1.out" ||
  die "task 1 shows no completed run in its log"
say "every task completed (task 1 after its requeue)"

# --- the final step: the whole checked, the bag finished ------------------
timeout 300 "$KELBAR" imaging dataset-verify DS-BULK -o "$BAG" --bag >"$T/verify.log" 2>&1 ||
  die "dataset-verify: $(cat "$T/verify.log")"
grep -q "^校验结果: 存在 $INSTANCES / 缺失 0 / 多余 0 / 损坏 0$" "$T/verify.log" ||
  die "dataset-verify summary: $(cat "$T/verify.log")"

# The bag, checked with other tools than kelbar.
(
  cd "$BAG"
  [[ $(cat bagit.txt) == $'BagIt-Version: 1.0\nTag-File-Character-Encoding: UTF-8' ]] ||
    die "bagit.txt"
  timeout 120 sha256sum --quiet --strict -c manifest-sha256.txt || die "payload manifest"
  timeout 60 sha256sum --quiet --strict -c tagmanifest-sha256.txt || die "tag manifest"
  files=$(find data -type f | wc -l)
  [[ $files -eq $INSTANCES ]] || die "$files payload files, not $INSTANCES"
  [[ $(wc -l <manifest-sha256.txt) -eq $INSTANCES ]] || die "manifest lines"
  # Each instance once: the manifest's paths are unique and cover data/.
  [[ $(cut -d' ' -f3- manifest-sha256.txt | sort -u | wc -l) -eq $INSTANCES ]] ||
    die "repeated manifest paths"
  diff <(cut -d' ' -f3- manifest-sha256.txt | sort) <(find data -type f | sort) >/dev/null ||
    die "manifest and payload differ"
  octets=$(find data -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
  grep -qx "Payload-Oxum: $octets.$INSTANCES" bag-info.txt || die "Payload-Oxum"
  grep -qx "External-Identifier: DS-BULK" bag-info.txt || die "External-Identifier"
)
say "ok: $INSTANCES instances in $TASKS shards, each once, bag valid"
