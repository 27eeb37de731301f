#!/usr/bin/env bash
# Benchmark of skelvane_exe on a 1 mm workload (182 x 218 x 182 voxels, gzip float32,
# ~100,000 skeleton voxels), beside the read floor (reading the three images through the same
# image layer) and the per-region arrangement (one full pass per look-up entry), at 48 and at
# 1,000 look-up entries. Prints the median wall time of RUNS runs (default 9) and the peak
# resident memory of each, the ratios, and whether the tables are byte-identical.
#
#   bench/run.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-9}
scripts/install-deps.sh time
scripts/build.sh build
export FSLOUTPUTTYPE=NIFTI_GZ

out=bench/out
mkdir -p "$out"
for entries in 48 1000; do
  if [ ! -f "$out/w$entries/look_up_table.txt" ]; then
    build/tools/make_sample_data "$out/w$entries" --subjects 1 --size 182 218 182 \
      --skeleton-voxels 100000 --lut-entries "$entries" --skeletonised --float-atlas
  fi
done

source bench/measure.sh

printf '%-8s %-12s %12s %12s\n' entries program "median ms" "peak MiB"
for entries in 48 1000; do
  w=$out/w$entries
  images=("$w/skeleton.nii.gz" "$w/atlas.nii.gz" "$w/subject01_FA.nii.gz")
  for program in skelvane floor per_region; do : >"$out/$program-$entries.txt"; done
  # Side by side: each round runs all three, so machine noise falls on all alike.
  for _ in $(seq "$runs"); do
    record=$out/skelvane-$entries.txt measure build/skelvane/skelvane_exe "$w/look_up_table.txt" \
      "${images[0]}" "${images[1]}" "$w/skelvane" "${images[2]}"
    record=$out/floor-$entries.txt measure build/bench/read_floor "${images[@]}"
    record=$out/per_region-$entries.txt measure build/bench/per_region "$w/look_up_table.txt" \
      "${images[0]}" "${images[1]}" "$w/per_region" "${images[2]}"
  done
  declare -A ms mib
  for program in skelvane floor per_region; do
    ms[$program]=$(median_of "$out/$program-$entries.txt" 1)
    mib[$program]=$(median_of "$out/$program-$entries.txt" 2)
    printf '%-8s %-12s %12.1f %12.1f\n' "$entries" "$program" \
      "$(ratio "${ms[$program]}" 1000)" "$(ratio "${mib[$program]}" 1024)"
  done
  printf '%-8s skelvane/floor %.3f   skelvane/per_region %.3f\n' "$entries" \
    "$(ratio "${ms[skelvane]}" "${ms[floor]}")" "$(ratio "${ms[skelvane]}" "${ms[per_region]}")"
  if cmp -s "$w/skelvane.csv" "$w/per_region.csv"; then
    echo "$entries   tables byte-identical ($(($(wc -l <"$w/skelvane.csv") - 1)) rows)"
  else
    echo "$entries   TABLES DIFFER: $w/skelvane.csv $w/per_region.csv"
    exit 1
  fi
done
printf 'memory limit: three float grids + one raw volume + 16 MiB = %s MiB\n' \
  "$(awk 'BEGIN { printf "%.1f", 4 * 182 * 218 * 182 * 4 / 1048576 + 16 }')"
