#!/usr/bin/env bash
# Benchmark of skelvane_cohort_exe on a cohort of 64 subjects of the 1 mm workload (182 x 218 x
# 182 voxels, gzip float32, ~100,000 skeleton voxels, skeletonised subjects, 48 look-up
# entries): subjects per second and peak resident memory of a shell loop of skelvane_exe and
# tractmerge_exe, of skelvane_cohort_exe --jobs 1 and of --jobs equal to the cores. Each figure
# is the median of ROUNDS rounds (default 5), timed over the whole run, shared loads and
# process starts included. Checks the targets (--jobs 1 at least 2.5 x the loop; all cores at
# least 0.7 x cores x --jobs 1) and that every table is byte-identical to the loop's; exits 1
# when a table differs or a target is missed.
#
#   bench/cohort_bench.sh [ROUNDS]        BUILD_DIR=folder (default build) to use another build
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
build=${BUILD_DIR:-build}
subjects=64
source bench/measure.sh
prepare_build

out=bench/out/cohort
data=$out/data
sample_cohort "$data" "$subjects"
images=()
for s in $(seq -w 1 "$subjects"); do images+=("$data/subject${s}_FA.nii.gz"); done
cores=$(nproc)

# The loop a user runs today: one process of each program per subject.
cat >"$out/loop.sh" <<'LOOP'
set -e
build=$1 data=$2 folder=$3
shift 3
for image in "$@"; do
  id=$(basename "$image" .nii.gz)
  "$build/skelvane/skelvane_exe" "$data/look_up_table.txt" "$data/skeleton.nii.gz" \
    "$data/atlas.nii.gz" "$folder/${id}_ROIout" "$image"
  "$build/tractmerge/tractmerge_exe" "$folder/${id}_ROIout.csv" "$folder/${id}_combined.csv"
done
LOOP
cohort=("$build/cohort/skelvane_cohort_exe" --lut "$data/look_up_table.txt"
  --skeleton "$data/skeleton.nii.gz" --atlas "$data/atlas.nii.gz")

runs=(loop jobs1 "jobs$cores")
for run in "${runs[@]}"; do
  : >"$out/$run.txt"
  rm -rf "${out:?}/$run" && mkdir -p "$out/$run"
done
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
# Side by side: each round runs all three, so machine noise falls on all alike.
for _ in $(seq "$rounds"); do
  record=$out/loop.txt measure bash "$out/loop.sh" "$build" "$data" "$out/loop" "${images[@]}"
  record=$out/jobs1.txt measure "${cohort[@]}" --out "$out/jobs1" --jobs 1 "${images[@]}"
  record=$out/jobs$cores.txt measure "${cohort[@]}" --out "$out/jobs$cores" --jobs "$cores" \
    "${images[@]}"
done

declare -A rate
# Other work on the machine takes cores from the parallel run: its load is shown beside the
# CPU the run itself got (100 % per busy core).
echo "load average before the rounds: $load_before; after: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-24s %10s %14s %12s %8s\n' run "median s" "subjects/s" "peak MiB" "CPU %"
for run in "${runs[@]}"; do
  us=$(median_of "$out/$run.txt" 1)
  kib=$(median_of "$out/$run.txt" 2)
  cpu=$(median_of "$out/$run.txt" 3)
  rate[$run]=$(awk -v n="$subjects" -v us="$us" 'BEGIN { printf "%.2f", n / (us / 1e6) }')
  if [ "$run" = loop ]; then label="loop of both programs"; else label="cohort --jobs ${run#jobs}"; fi
  printf '%-24s %10.2f %14s %12.1f %8s\n' "$label" "$(awk -v us="$us" 'BEGIN { print us / 1e6 }')" \
    "${rate[$run]}" "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')" "$cpu"
done

status=0
check() {  # check NAME VALUE TARGET
  if awk -v v="$2" -v t="$3" 'BEGIN { exit !(v >= t) }'; then
    printf '%-44s %8.2f >= %8.2f  met\n' "$1" "$2" "$3"
  else
    printf '%-44s %8.2f <  %8.2f  MISSED\n' "$1" "$2" "$3"
    status=1
  fi
}
check "--jobs 1 / loop" "$(awk -v a="${rate[jobs1]}" -v b="${rate[loop]}" 'BEGIN { print a / b }')" 2.5
check "--jobs $cores / --jobs 1 (target 0.7 x $cores)" \
  "$(awk -v a="${rate[jobs$cores]}" -v b="${rate[jobs1]}" 'BEGIN { print a / b }')" \
  "$(awk -v c="$cores" 'BEGIN { print 0.7 * c }')"

differ=0
for image in "${images[@]}"; do
  id=$(basename "$image" .nii.gz)
  for kind in ROIout combined; do
    for run in jobs1 "jobs$cores"; do
      cmp -s "$out/loop/${id}_$kind.csv" "$out/$run/${id}_$kind.csv" || {
        echo "TABLES DIFFER: $out/loop/${id}_$kind.csv $out/$run/${id}_$kind.csv"
        differ=1
      }
    done
  done
done
[ "$differ" -eq 0 ] && echo "all $((subjects * 2)) tables of both cohort runs byte-identical to the loop's"
[ "$differ" -eq 0 ] || status=1
exit "$status"
