#!/usr/bin/env bash
# Snakemake's cluster status command: prints running, success or failed for a SLURM job ID (as
# `sbatch --parsable` prints it: ID or ID;CLUSTER), and always exits 0, since Snakemake stops the
# whole run when a status command fails.
#
# sacct knows a job for good, but only where accounting runs, and a little after the job's
# changes; `scontrol show job` knows it from its submission until MinJobAge seconds (300 by
# default) after its end. So sacct is asked first, and scontrol when sacct fails or has no
# record. A job that neither can tell about (ended longer ago than that without accounting, a
# controller or database out of reach, a state not known here) is running for
# SKELVANE_SLURM_LOST_AFTER seconds (600 by default) from the first check that found it so, and
# failed from then on: a run never waits for ever on a job that has gone. That first check's
# time is kept in .snakemake/slurm-status/ in the folder Snakemake runs in.
set -uo pipefail

# A job state as sacct's State and scontrol's JobState= give it, or one of the flags that the
# long form ("PENDING,REQUEUE_HOLD") adds. REQUEUE_HOLD and RESV_DEL_HOLD are held like a pending
# job and run once released; SPECIAL_EXIT and REVOKED will not run here again unless someone acts.
verdict() {
  case $1 in
  COMPLETED) echo success ;;
  PENDING | CONFIGURING | POWER_UP_NODE | RUNNING | SUSPENDED | STOPPED | RESIZING | SIGNALING | \
    COMPLETING | STAGE_OUT | UPDATE_DB | REQUEUED | REQUEUE_FED | REQUEUE_HOLD | RESV_DEL_HOLD)
    echo running
    ;;
  FAILED | CANCELLED | TIMEOUT | OUT_OF_MEMORY | NODE_FAIL | BOOT_FAIL | DEADLINE | PREEMPTED | \
    LAUNCH_FAILED | RECONFIG_FAIL | SPECIAL_EXIT | REVOKED)
    echo failed
    ;;
  esac
}

# The first word of a state: "CANCELLED by 1234", "PENDING,REQUEUE_HOLD".
first_word() {
  echo "${1%%[ ,]*}"
}

job=${1%%;*}
cluster=
[[ $1 == *";"* ]] && cluster=${1#*;}
on_cluster=()
[ -z "$cluster" ] || on_cluster=(--clusters="$cluster")
lost_after=${SKELVANE_SLURM_LOST_AFTER:-600}
if ! [[ $lost_after =~ ^[0-9]+$ ]]; then
  echo "SKELVANE_SLURM_LOST_AFTER is '$lost_after', not a number of seconds: 600 taken" >&2
  lost_after=600
fi

state='' exit_code='' reason='' asked=''
# Records are STATE|EXITCODE; sacct's own messages have no '|'.
# Each asked for at most half a minute: a host that drops packets would stall the whole run.
accounted=$(timeout 30 sacct "${on_cluster[@]}" --jobs "$job" --allocations --noheader --parsable2 \
  --format=State,ExitCode 2>&1)
sacct_status=$?
record=$(grep -F '|' <<<"$accounted" | tail -n 1)
if [ $sacct_status -eq 0 ] && [ -n "$record" ]; then
  state=$(first_word "${record%%|*}")
  exit_code=${record#*|}
  asked="sacct says $state"
else
  message=$(grep -v -F '|' <<<"$accounted" | head -n 1)
  asked="sacct: ${message:-no record (status $sacct_status)}"
  held=$(timeout 30 scontrol "${on_cluster[@]}" --oneliner show job "$job" 2>&1)
  scontrol_status=$?
  line=$(head -n 1 <<<"$held")
  if [ $scontrol_status -eq 0 ] && [[ $line =~ (^|[[:space:]])JobState=([^[:space:]]+) ]]; then
    state=$(first_word "${BASH_REMATCH[2]}")
    [[ $line =~ [[:space:]]ExitCode=([^[:space:]]+) ]] && exit_code=${BASH_REMATCH[1]}
    [[ $line =~ [[:space:]]Reason=([^[:space:]]+) ]] && reason=${BASH_REMATCH[1]}
    asked="$asked; scontrol says $state"
  else
    asked="$asked; scontrol: ${line:-no answer (status $scontrol_status)}"
  fi
fi

marker=.snakemake/slurm-status/${cluster:+$cluster.}$job
answer=
[ -z "$state" ] || answer=$(verdict "$state")
if [ -n "$answer" ]; then
  rm -f "$marker"
  if [ "$answer" = failed ]; then
    echo "SLURM job $1: $state${exit_code:+, exit code $exit_code}${reason:+, $reason}" >&2
  fi
  echo "$answer"
  exit 0
fi

[ -z "$state" ] || asked="$asked, a state not known here"
now=$(date +%s)
since=
[ -f "$marker" ] && since=$(cat "$marker" 2>/dev/null)
if ! [[ $since =~ ^[0-9]+$ ]]; then
  since=$now
  mkdir -p "${marker%/*}" && echo "$now" >"$marker"
  echo "SLURM job $1 cannot be told ($asked); failed if that lasts $lost_after s" >&2
fi
if [ $((now - since)) -ge "$lost_after" ]; then
  rm -f "$marker"
  echo "SLURM job $1 could not be told for $((now - since)) s ($asked): failed" >&2
  echo failed
else
  echo running
fi
