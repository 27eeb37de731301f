#!/usr/bin/env bash
# Runs the workflow on a real single-node SLURM cluster on this machine: installs Debian's
# slurm-wlm and munge, writes a slurm.conf for this host into a temporary folder (node name from
# `hostname -s`, CPUs and memory from `slurmd -C`, processes tracked without cgroups), starts
# munged, slurmctld and slurmd there without systemd, waits for the node to be idle and runs
# tests/workflow/slurm_test.py against it. Every daemon it started is stopped by its PID when
# it ends, whichever way it ends.
#
#   scripts/slurm-check.sh                 without accounting, as many login nodes see SLURM
#   scripts/slurm-check.sh --accounting    with slurmdbd and a MariaDB server of its own
#
# Needs root (the daemons run as root) and free local ports, which it picks itself.
set -euo pipefail
cd "$(dirname "$0")/.."
accounting=false
case ${1:-} in
"") ;;
--accounting) accounting=true ;;
*)
  echo "usage: scripts/slurm-check.sh [--accounting]" >&2
  exit 2
  ;;
esac
if [ "$(id -u)" -ne 0 ]; then
  echo "slurm-check: the SLURM daemons run as root here; run this as root" >&2
  exit 1
fi
started=$SECONDS
packages=(snakemake python3-jsonschema python3-matplotlib python3-pandas python3-nibabel slurm-wlm
  munge)
$accounting && packages+=(slurmdbd mariadb-server)
scripts/install-deps.sh "${packages[@]}"
scripts/build.sh build >/dev/null
echo "slurm-check: installed and built in $((SECONDS - started)) s"

run=$(mktemp -d /tmp/skelvane-slurm.XXXXXX)
# Daemons and the test run in sessions of their own: an interrupt reaches this script alone,
# which ends the test (Snakemake and its status checks with it), then the jobs, then the
# daemons, in that order.
pids=()
ctld_pid=
test_pid=
stop_all() {
  local status=$? pid index
  if [ -n "$test_pid" ] && kill -0 -- "-$test_pid" 2>/dev/null; then
    kill -TERM -- "-$test_pid" 2>/dev/null || true
    for _ in $(seq 100); do
      kill -0 -- "-$test_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL -- "-$test_pid" 2>/dev/null || true
  fi
  # The jobs before the daemons, so that no job step outlives its slurmd.
  if [ -n "$ctld_pid" ] && kill -0 "$ctld_pid" 2>/dev/null; then
    scancel --full --quiet --user=root 2>/dev/null || true
    for _ in $(seq 30); do
      [ -z "$(squeue --noheader 2>/dev/null)" ] && break
      sleep 1
    done
  fi
  for ((index = ${#pids[@]} - 1; index >= 0; index--)); do
    pid=${pids[index]}
    kill "$pid" 2>/dev/null || continue
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if [ $status -ne 0 ]; then
    for log in "$run"/log/*; do
      [ -f "$log" ] || continue
      echo "--- last lines of $log" >&2
      tail -n 15 "$log" >&2
    done
  fi
  rm -rf "$run"
  exit $status
}
trap stop_all EXIT
trap 'exit 130' INT TERM

# Ports nothing listens on now.
read -r ctld_port slurmd_port dbd_port db_port < <(/usr/bin/python3 -c '
import socket
sockets = [socket.socket() for _ in range(4)]
for s in sockets:
    s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in sockets))')

# $1: a name for messages; the rest: a command that succeeds once the daemon last started is
# ready.
wait_for() {
  local what=$1
  shift
  for _ in $(seq 60); do
    "$@" >/dev/null 2>&1 && return 0
    if ! kill -0 "${pids[-1]}" 2>/dev/null; then
      echo "slurm-check: $what ended before it was ready" >&2
      return 1
    fi
    sleep 0.5
  done
  echo "slurm-check: $what not ready after 30 s" >&2
  return 1
}

mkdir -p "$run"/{munge,log,state,spool,db}
# munged wants every folder above its socket open to all for search, and none writable by others.
chmod 711 "$run" "$run/munge"
dd if=/dev/urandom of="$run/munge/munge.key" bs=1024 count=1 status=none
chmod 400 "$run/munge/munge.key"
socket=$run/munge/munge.socket
setsid munged --foreground --socket="$socket" --key-file="$run/munge/munge.key" \
  --pid-file="$run/munge/munged.pid" --log-file="$run/log/munged.log" \
  --seed-file="$run/munge/munged.seed" >"$run/log/munged.console" 2>&1 &
pids+=($!)
wait_for munged munge --socket="$socket" --no-input

host=$(hostname -s)
# "NodeName=vm CPUs=15 Boards=1 SocketsPerBoard=1 CoresPerSocket=15 ThreadsPerCore=1
# RealMemory=24102": this host's layout and memory, under the name slurmd will give itself.
layout=$(slurmd -C | head -n 1 | tr ' ' '\n' |
  grep -E '^(CPUs|Boards|SocketsPerBoard|CoresPerSocket|ThreadsPerCore|RealMemory)=' |
  tr '\n' ' ')
if [[ $layout != *CPUs=* || $layout != *RealMemory=* ]]; then
  echo "slurm-check: 'slurmd -C' gave no CPUs and memory: $(slurmd -C 2>&1 | head -n 1)" >&2
  exit 1
fi
export SLURM_CONF=$run/slurm.conf
cat >"$SLURM_CONF" <<END
ClusterName=skelvane-ci
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
StateSaveLocation=$run/state
SlurmdSpoolDir=$run/spool
SlurmctldPidFile=$run/slurmctld.pid
SlurmdPidFile=$run/slurmd.pid
SlurmctldLogFile=$run/log/slurmctld.log
SlurmdLogFile=$run/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
DefMemPerCPU=500
MpiDefault=none
ReturnToService=2
NodeName=$host NodeAddr=127.0.0.1 ${layout}State=UNKNOWN
PartitionName=ci Nodes=$host Default=YES MaxTime=INFINITE State=UP
END

if $accounting; then
  mysql_install_db --no-defaults --datadir="$run/db" --user=root \
    --auth-root-authentication-method=normal >"$run/log/mysql_install_db.log" 2>&1
  setsid mariadbd --no-defaults --datadir="$run/db" --user=root --bind-address=127.0.0.1 \
    --port="$db_port" --socket="$run/db/mysqld.sock" --pid-file="$run/db/mysqld.pid" \
    --log-error="$run/log/mariadb.log" >"$run/log/mariadb.console" 2>&1 &
  pids+=($!)
  wait_for MariaDB mariadb --no-defaults --socket="$run/db/mysqld.sock" -u root -e "select 1"
  mariadb --no-defaults --socket="$run/db/mysqld.sock" -u root -e \
    "create user 'slurm'@'127.0.0.1' identified by 'ci';
     grant all on slurm_acct_db.* to 'slurm'@'127.0.0.1';"
  cat >"$run/slurmdbd.conf" <<END
AuthType=auth/munge
AuthInfo=socket=$socket
DbdHost=$host
DbdAddr=127.0.0.1
DbdPort=$dbd_port
SlurmUser=root
PidFile=$run/slurmdbd.pid
LogFile=$run/log/slurmdbd.log
StorageType=accounting_storage/mysql
StorageHost=127.0.0.1
StoragePort=$db_port
StorageUser=slurm
StoragePass=ci
StorageLoc=slurm_acct_db
END
  chmod 600 "$run/slurmdbd.conf"
  SLURM_CONF=$run/slurmdbd.conf setsid slurmdbd -D >"$run/log/slurmdbd.console" 2>&1 &
  pids+=($!)
  dbd_pid=$!
  wait_for slurmdbd bash -c "exec 3<>/dev/tcp/127.0.0.1/$dbd_port"
  cat >>"$SLURM_CONF" <<END
AccountingStorageType=accounting_storage/slurmdbd
AccountingStorageHost=127.0.0.1
AccountingStoragePort=$dbd_port
AccountingStoragePass=$socket
JobCompType=jobcomp/none
END
fi

setsid slurmctld -D -i >"$run/log/slurmctld.console" 2>&1 &
pids+=($!)
ctld_pid=$!
wait_for slurmctld scontrol ping
setsid slurmd -D -N "$host" >"$run/log/slurmd.console" 2>&1 &
pids+=($!)
# The node reports in and, with ReturnToService=2, becomes idle.
node_idle() { [ "$(sinfo --noheader --nodes="$host" --format=%t)" = idle ]; }
wait_for "the node '$host'" node_idle
echo "slurm-check: SLURM up in $((SECONDS - started)) s" \
  "($(sinfo --noheader --format='%N %c CPUs %m MB %t'))"

test_options=()
$accounting && test_options=(--accounting)
SKELVANE_SLURMDBD_PID=${dbd_pid:-} setsid /usr/bin/python3 tests/workflow/slurm_test.py build \
  "${test_options[@]}" &
test_pid=$!
wait "$test_pid"
test_pid=
echo "slurm-check: took $((SECONDS - started)) s"
