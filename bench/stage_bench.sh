#!/usr/bin/env bash
# What one subject's run costs beyond inflating its three files, stage by stage, on the gzip -6
# data of bench/inflate_bench.sh (skeletonised and full-brain; run that first, it makes them).
# In ROUNDS rounds (default 21), alternating so that machine noise falls on both alike,
# bench/run_stages times each stage of a run in a process of its own, as skelvane_exe runs
# them, and bench/inflate_floor --libdeflate --each times inflating each of the three files
# whole, CRC-checked, in one process. Prints each stage's median milliseconds, beside the
# stages that read a file that file's median floor and what the stage costs beyond it, and the
# sums. The table of every run must be the zlib path's; exits 1 otherwise.
#
#   bench/stage_bench.sh [ROUNDS]        BUILD_DIR=folder (default build) to use another build
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-21}
build=${BUILD_DIR:-build}
source bench/measure.sh
prepare_build
out=bench/out/stages
mkdir -p "$out"
status=0
for workload in skeletonised-gzip6 full_brain-gzip6; do
  d=bench/out/inflate/data/$workload
  reference=bench/out/inflate/$workload/zlib/subject01_FA_ROIout.csv
  if [ ! -f "$d/subject01_FA.nii.gz" ] || [ ! -f "$reference" ]; then
    echo "no data in $d: run bench/inflate_bench.sh first, which makes it" >&2
    exit 1
  fi
  three=("$d/skeleton.nii.gz" "$d/atlas.nii.gz" "$d/subject01_FA.nii.gz")
  : >"$out/stages.txt"
  : >"$out/floor.txt"
  for _ in $(seq "$rounds"); do
    rm -f "$out/table.csv"
    "$build/bench/run_stages" "$d/look_up_table.txt" "${three[@]}" "$out/table.csv" \
      >>"$out/stages.txt"
    cmp -s "$out/table.csv" "$reference" || {
      echo "TABLE DIFFERS from the zlib path's: $out/table.csv"
      status=1
    }
    "$build/bench/inflate_floor" --libdeflate --each "${three[@]}" >>"$out/floor.txt"
  done
  echo "$workload, median milliseconds of $rounds rounds:"
  # Each stage that reads a file is set beside that file's floor.
  awk -v rounds="$rounds" '
    function median(list,   n, values, i) {
      n = split(list, values, " ")
      asort(values)
      return values[int((n + 1) / 2)]
    }
    FNR == NR { floor[$2] = floor[$2] " " $1; next }
    { if (!($1 in stage)) order[++stages] = $1; stage[$1] = stage[$1] " " $2 }
    END {
      file["skeleton_read"] = "skeleton"; file["atlas_read"] = "atlas"
      file["subject_read"] = "subject01_FA"
      for (f in floor) { n = split(f, parts, "/"); sub(/\.nii\.gz$/, "", parts[n]); at[parts[n]] = median(floor[f]) }
      printf "  %-16s %9s %9s %9s\n", "stage", "ms", "floor ms", "beyond"
      for (k = 1; k <= stages; ++k) {
        name = order[k]; ms = median(stage[name]); total += ms
        if (name in file) {
          fl = at[file[name]]; floors += fl
          printf "  %-16s %9.2f %9.2f %9.2f\n", name, ms, fl, ms - fl
        } else {
          printf "  %-16s %9.2f %9s %9.2f\n", name, ms, "", ms
        }
      }
      printf "  %-16s %9.2f %9.2f %9.2f  (%.3f x the floor of the three files)\n", "all stages",
        total, floors, total - floors, total / floors
    }' "$out/floor.txt" "$out/stages.txt"
done
rm -f "$out/table.csv" "$out/stages.txt" "$out/floor.txt"
exit "$status"
