#!/usr/bin/env bash
# Benchmark of the workflow's QC report at 2,000 subjects (or SUBJECTS): its size and Chromium's
# render time against the limits of 20 MB and 5 s; bench/qc_report_bench.py says how.
#
#   bench/qc_report_bench.sh [SUBJECTS]   BUILD_DIR=folder (default build) to use another build
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh python3-matplotlib python3-nibabel chromium
[ -n "${BUILD_DIR:-}" ] || scripts/build.sh build
# Debian's Python, which has the packages.
exec /usr/bin/python3 bench/qc_report_bench.py "$@"
