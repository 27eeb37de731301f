#!/bin/sh
# `snakemake --lint` over the workflow with a config of each kind it plans (a glob of images,
# a subject table of two metrics), on a small sample dataset: any finding fails. A copy of the
# workflow with a rule's log taken out must draw a finding, or the lint would pass unseen.
# Exits 77 (skipped) without Snakemake.
#
#   lint_test.sh WORKFLOW_FOLDER MAKE_SAMPLE_DATA SKELVANE_COHORT_EXE
set -u
workflow=$1
make_sample_data=$2
program=$3
if ! command -v snakemake >/dev/null 2>&1; then
  echo "SKIPPED: snakemake is not installed (Debian package snakemake): the workflow is not" \
    "linted"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/skelvane-workflow-lint.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
"$make_sample_data" data --subjects 3 >/dev/null || exit 1
printf 'id,FA,MD\ns1,subject01_FA.nii.gz,subject02_FA.nii.gz\ns2,subject03_FA.nii.gz,\n' \
  >data/participants.csv
for kind in glob table; do
  {
    echo "lut: data/look_up_table.txt"
    echo "skeleton: data/skeleton.nii.gz"
    echo "atlas: data/atlas.nii.gz"
    echo "out: out_$kind"
    echo "program: $program"
    if [ "$kind" = glob ]; then
      echo "subjects_glob: 'data/subject*_FA.nii.gz'"
    else
      echo "subject_table: data/participants.csv"
    fi
  } >"$kind.yaml"
done

# $1: the Snakefile; $2: the config. Prints the lint's words; fails on a finding.
lint() {
  words=$(snakemake -s "$1" --configfile "$2" --lint 2>&1)
  status=$?
  printf '%s\n' "$words"
  [ $status -eq 0 ] && ! printf '%s\n' "$words" | grep -q '^Lints for'
}

failed=0
for kind in glob table; do
  if lint "$workflow/Snakefile" "$kind.yaml"; then
    echo "ok      snakemake --lint finds nothing with a config of a $kind"
  else
    echo "FAILED  snakemake --lint has findings with a config of a $kind"
    failed=1
  fi
done

cp -R "$workflow" planted
sed '/^    log:$/,+1d' "$workflow/rules/gather.smk" >planted/rules/gather.smk
if words=$(lint planted/Snakefile glob.yaml) ||
  ! printf '%s\n' "$words" | grep -q 'No log directive defined'; then
  printf '%s\n' "$words"
  echo "FAILED  a rule without a log draws no finding"
  failed=1
else
  echo "ok      a rule without a log draws a finding"
fi
exit $failed
