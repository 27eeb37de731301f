#!/usr/bin/env bash
# Runs the Snakemake workflow (workflow/) end to end on a small sample cohort: installs Snakemake,
# jsonschema (its config check), matplotlib, pandas, nibabel, base R and Chromium when missing,
# builds, lints the workflow (snakemake --lint, as ctest does), runs the unit tests of the
# workflow's scripts, of its QC and of the SLURM status script (against stand-in sacct and
# scontrol) and then tests/workflow/workflow_test.py, which runs the
# workflow on two cores, on one more subject, on a damaged subject, through the SLURM profile, on a
# four-metric subject table, on a participants table of sessions, sites and covariates (and the
# README's R and pandas examples on its tables), with each ID rule and with several glob patterns,
# and tests/workflow/qc_study_test.py, which plants faults in a study and opens its QC report in
# headless Chromium. scripts/slurm-check.sh runs it on a real SLURM.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh snakemake python3-jsonschema python3-matplotlib python3-pandas \
  python3-nibabel r-base-core chromium
scripts/build.sh build
# Debian's Python, which Snakemake runs on and which has the packages; a python3 found first
# on PATH may be another.
python=/usr/bin/python3
started=$SECONDS
# ctest's lint is skipped where Snakemake was missing when it ran; here it is installed.
(cd build && ctest --output-on-failure -R '^workflow[.]lint$')
"$python" tests/workflow/scripts_test.py
"$python" tests/workflow/qc_test.py
"$python" tests/workflow/slurm_status_test.py
"$python" tests/workflow/workflow_test.py build
"$python" tests/workflow/qc_study_test.py build
echo "workflow-check: took $((SECONDS - started)) s"
