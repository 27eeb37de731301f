#!/usr/bin/env bash
# Installs what is missing, builds, makes the sample dataset and runs both programs on its
# first subject, printing the two tables.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
export FSLOUTPUTTYPE=${FSLOUTPUTTYPE:-NIFTI_GZ}

sample=sample
build/tools/make_sample_data "$sample"
build/skelvane/skelvane_exe "$sample/look_up_table.txt" "$sample/skeleton.nii.gz" \
  "$sample/atlas.nii.gz" "$sample/subject01_ROIout" "$sample/subject01_FA.nii.gz"
echo "== $sample/subject01_ROIout.csv"
cat "$sample/subject01_ROIout.csv"
if [ -x build/tractmerge/tractmerge_exe ]; then
  build/tractmerge/tractmerge_exe "$sample/subject01_ROIout.csv" "$sample/subject01_combined.csv"
  echo "== $sample/subject01_combined.csv"
  cat "$sample/subject01_combined.csv"
fi
