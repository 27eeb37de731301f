#!/usr/bin/env bash
# Snakemake's cluster status command: prints running, success or failed for a SLURM job ID (as
# `sbatch --parsable` prints it: ID or ID;CLUSTER) and exits 0, since Snakemake stops the whole
# run when a status command fails. It fails (status 2, a line on stderr) only when called with
# something other than one such ID, which no later call would answer either.
#
# sacct knows a job for good, but only where accounting runs, and a little after the job's
# changes; `scontrol show job` knows it from its submission until MinJobAge seconds (300 by
# default) after its end. So sacct is asked first, and scontrol when sacct fails or has no
# record. A job that neither can tell about (ended longer ago than that without accounting, a
# controller or database out of reach, a state not known here) is running for
# SKELVANE_SLURM_LOST_AFTER seconds (600 by default) from the first check that found it so, and
# failed from then on: a run never waits for ever on a job that has gone. That first check's
# time is kept in .snakemake/slurm-status/ in the folder Snakemake runs in.
#
# Snakemake waits for this script before it looks at any other job, so the script ends within
# SKELVANE_SLURM_STATUS_TIMEOUT seconds (30 by default) whatever sacct and scontrol do: each is
# stopped with TERM and then KILL when its share of that time is up, and writes into a file
# rather than a pipe, which a child it leaves behind could hold open.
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

usage="usage: status-sacct.sh JOBID[;CLUSTER], as sbatch --parsable prints it"
if [ $# -ne 1 ]; then
  echo "status-sacct.sh: called with $# arguments, not one job ID; $usage" >&2
  exit 2
fi
# The ID names a marker file and goes to sacct and scontrol: nothing but SLURM's own characters.
job=${1%%;*}
cluster=
[[ $1 == *";"* ]] && cluster=${1#*;}
if ! [[ $job =~ ^[0-9][0-9_.]*$ ]] ||
  { [[ $1 == *";"* ]] && ! [[ $cluster =~ ^[A-Za-z0-9_-]+$ ]]; }; then
  echo "status-sacct.sh: job ID ${1@Q} is not SLURM's (digits, '_' and '.', then perhaps ';' and" \
    "a cluster name of letters, digits, '_' and '-'); $usage" >&2
  exit 2
fi
on_cluster=()
[ -z "$cluster" ] || on_cluster=(--clusters="$cluster")
lost_after=${SKELVANE_SLURM_LOST_AFTER:-600}
if ! [[ $lost_after =~ ^[0-9]+$ ]]; then
  echo "SKELVANE_SLURM_LOST_AFTER is '$lost_after', not a number of seconds: 600 taken" >&2
  lost_after=600
fi
limit=${SKELVANE_SLURM_STATUS_TIMEOUT:-30}
if ! [[ $limit =~ ^[1-9][0-9]{0,5}$ ]]; then
  echo "SKELVANE_SLURM_STATUS_TIMEOUT is '$limit', not a whole number of seconds from 1:" \
    "30 taken" >&2
  limit=30
fi
started=${EPOCHREALTIME/[.,]/}

# The answers of sacct and scontrol and the markers are kept in a folder of this user's, made
# with mktemp and replaced by a rename, so that a link planted in it is never followed.
folder=.snakemake/slurm-status
mkdir -p "$folder" 2>/dev/null
fault=
if [ -L "$folder" ]; then
  fault="it is a symbolic link"
elif ! [ -d "$folder" ]; then
  fault="it is not a folder and cannot be made one"
elif ! [ -O "$folder" ]; then
  fault="it is owned by another user"
elif ! out=$(mktemp "$folder/.asked.XXXXXX" 2>&1); then
  fault=${out:-mktemp failed}
fi
if [ -n "$fault" ]; then
  echo "SLURM job $1 cannot be asked about: folder '$folder' cannot be used: $fault; failed" >&2
  echo failed
  exit 0
fi
trap 'rm -f "$out"' EXIT

seconds() {
  printf '%d.%03d' $(($1 / 1000)) $(($1 % 1000))
}

# ask SHARE COMMAND...: runs COMMAND with its output in $out: TERM after three quarters of
# SHARE milliseconds (at most 2 s before its end), KILL to whatever of it is left at the end
# (status 124 or 137). Past 1 MiB its writes fail, with SIGXFSZ ignored so that no shell
# reports a death by it.
ask() {
  local share=$1 grace
  shift
  grace=$((share / 4))
  ((grace <= 2000)) || grace=2000
  if ((share - grace < 10)); then
    : >"$out"
    return 124
  fi
  # The outer stderr takes the shell's own word of a command it saw killed.
  { (trap '' XFSZ && ulimit -f 1024 && exec timeout -k "$(seconds $grace)" \
    "$(seconds $((share - grace)))" "$@") </dev/null >"$out" 2>&1; } 2>/dev/null
}

# What is left of the limit in milliseconds, less a quarter of a second for the rest.
left() {
  local now=${EPOCHREALTIME/[.,]/}
  echo $((limit * 1000 - (10#$now - 10#$started) / 1000 - 250))
}

# The answer as text, without the bytes that no answer of SLURM's holds.
answer_text() {
  LC_ALL=C tr -cd '[:print:]\t\n' <"$out"
}

# failure NAME STATUS LINE WORDS: a command's failure as it is said: stopped, the start of its
# first line, or WORDS and its status.
failure() {
  local line=$3
  ((${#line} <= 200)) || line="${line:0:200}..."
  case $2 in
  124 | 137) echo "$1: no answer within its share of $limit s" ;;
  *) echo "$1: ${line:-$4 (status $2)}" ;;
  esac
}

state='' exit_code='' reason='' asked=''
# Records are STATE|EXITCODE, a state in capitals; sacct's own messages have no '|'.
is_record='^[A-Z_]+([ ,][^|]*)?[|]'
ask $(($(left) / 2)) sacct "${on_cluster[@]}" --jobs "$job" --allocations --noheader \
  --parsable2 --format=State,ExitCode
sacct_status=$?
accounted=$(answer_text)
record=$(grep -a -E "$is_record" <<<"$accounted" | tail -n 1)
if [ $sacct_status -eq 0 ] && [ -n "$record" ]; then
  state=$(first_word "${record%%|*}")
  exit_code=${record#*|}
  asked="sacct says $state"
else
  asked=$(failure sacct $sacct_status "$(grep -a -v -E "$is_record" <<<"$accounted" | head -n 1)" \
    "no record")
  ask "$(left)" scontrol "${on_cluster[@]}" --oneliner show job "$job"
  scontrol_status=$?
  line=$(answer_text | head -n 1)
  if [ $scontrol_status -eq 0 ] && [[ $line =~ (^|[[:space:]])JobState=([^[:space:]]+) ]]; then
    state=$(first_word "${BASH_REMATCH[2]}")
    [[ $line =~ [[:space:]]ExitCode=([^[:space:]]+) ]] && exit_code=${BASH_REMATCH[1]}
    [[ $line =~ [[:space:]]Reason=([^[:space:]]+) ]] && reason=${BASH_REMATCH[1]}
    asked="$asked; scontrol says $state"
  else
    asked="$asked; $(failure scontrol $scontrol_status "$line" "no answer")"
  fi
fi

marker=$folder/${cluster:+$cluster.}$job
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
now=$EPOCHSECONDS
since=
[ -f "$marker" ] && ! [ -L "$marker" ] && read -r -n 24 since <"$marker"
if ! [[ $since =~ ^[0-9]+$ ]]; then
  since=$now
  # Renamed into place, so that whatever is at the marker's name is replaced, never written
  # through.
  printf '%s\n' "$now" >"$out" && mv -fT "$out" "$marker"
  echo "SLURM job $1 cannot be told ($asked); failed if that lasts $lost_after s" >&2
fi
if [ $((now - since)) -ge "$lost_after" ]; then
  rm -f "$marker"
  echo "SLURM job $1 could not be told for $((now - since)) s ($asked): failed" >&2
  echo failed
else
  echo running
fi
