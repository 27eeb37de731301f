#!/usr/bin/env bash
# Snakemake's cluster status command: prints running, success or failed for a SLURM job ID.
# A job sacct does not know yet (just submitted, or the accounting database is slow) is running.
set -uo pipefail
state=$(sacct --jobs "$1" --allocations --noheader --parsable2 --format=State 2>/dev/null |
  head -n 1)
case ${state%% *} in # "CANCELLED by 1234" is cancelled
  COMPLETED) echo success ;;
  "" | PENDING | CONFIGURING | RUNNING | COMPLETING | REQUEUED | RESIZING | SUSPENDED) echo running ;;
  *) echo failed ;;
esac
