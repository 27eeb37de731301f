#!/usr/bin/env bash
# Benchmark of skelvane_cohort_exe on a four-metric study: 16 subjects of the 1 mm workload
# (182 x 218 x 182 voxels, gzip float32, ~100,000 skeleton voxels, 48 look-up entries), each
# with an FA, MD, AD and RD image (distinct files of the sample data), given by a subject table.
# One four-metric run against four one-metric runs (a table of one metric each, run one after
# the other, as a user did before subject tables), at --jobs 1 and at --jobs equal to the
# cores: subjects x metrics per second of each, the median of ROUNDS rounds (default 3), timed
# over the whole runs, shared loads and process starts included, and the ratio. Checks that
# every per-subject table and group table of the four-metric run is byte-identical to the
# one-metric runs'; exits 1 when one differs or, at --jobs equal to the cores, the four-metric
# run is not the faster. At --jobs 1 the ratio is shown alone: a single worker spends its time
# on the subjects' images, which both read alike, so the four-metric run saves little there.
#
#   bench/cohort_metrics_bench.sh [ROUNDS]   BUILD_DIR=folder (default build) to use another build
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3}
build=${BUILD_DIR:-build}
subjects=16
source bench/measure.sh
prepare_build

out=bench/out/metrics
data=$out/data
metrics=(FA MD AD RD)
sample_cohort "$data" 64
# Subject k's metric m is sample subject 16 m + k: four distinct images per subject.
{
  printf 'id'
  printf ',%s' "${metrics[@]}"
  printf '\n'
  for k in $(seq 1 "$subjects"); do
    printf 'sub-%02d' "$k"
    for m in 0 1 2 3; do printf ',data/subject%02d_FA.nii.gz' $((16 * m + k)); done
    printf '\n'
  done
} >"$out/study.csv"
for m in 0 1 2 3; do
  cut -d, -f1,$((m + 2)) "$out/study.csv" >"$out/only_${metrics[$m]}.csv"
done
cores=$(nproc)

cohort=("$build/cohort/skelvane_cohort_exe" --lut "$data/look_up_table.txt"
  --skeleton "$data/skeleton.nii.gz" --atlas "$data/atlas.nii.gz")
# Four one-metric runs, one after the other, into one folder.
cat >"$out/singles.sh" <<'SINGLES'
set -e
out=$1 jobs=$2
shift 2
for metric in FA MD AD RD; do
  "$@" --out "$out/singles$jobs" --jobs "$jobs" --subjects "$out/only_$metric.csv"
done
SINGLES

runs=()
for jobs in 1 "$cores"; do runs+=("four$jobs" "singles$jobs"); done
for run in "${runs[@]}"; do
  : >"$out/$run.txt"
  rm -rf "${out:?}/$run" && mkdir -p "$out/$run"
done
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for _ in $(seq "$rounds"); do
  for jobs in 1 "$cores"; do
    record=$out/four$jobs.txt measure "${cohort[@]}" --out "$out/four$jobs" --jobs "$jobs" \
      --subjects "$out/study.csv"
    record=$out/singles$jobs.txt measure bash "$out/singles.sh" "$out" "$jobs" "${cohort[@]}"
  done
done

echo "load average before the rounds: $load_before; after: $(cut -d' ' -f1-3 /proc/loadavg)"
declare -A rate
printf '%-34s %10s %22s %12s\n' run "median s" "subjects x metrics/s" "peak MiB"
for run in "${runs[@]}"; do
  us=$(median_of "$out/$run.txt" 1)
  kib=$(median_of "$out/$run.txt" 2)
  rate[$run]=$(awk -v n="$((subjects * 4))" -v us="$us" 'BEGIN { printf "%.2f", n / (us / 1e6) }')
  case $run in
    four*) label="one four-metric run --jobs ${run#four}" ;;
    *) label="four one-metric runs --jobs ${run#singles}" ;;
  esac
  printf '%-34s %10.2f %22s %12.1f\n' "$label" "$(awk -v us="$us" 'BEGIN { print us / 1e6 }')" \
    "${rate[$run]}" "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')"
done

status=0
echo "--jobs 1: one four-metric run / four one-metric runs = $(ratio "${rate[four1]}" "${rate[singles1]}")"
r=$(ratio "${rate[four$cores]}" "${rate[singles$cores]}")
if awk -v r="$r" 'BEGIN { exit !(r > 1) }'; then verdict=faster; else verdict="NOT FASTER"; status=1; fi
echo "--jobs $cores: one four-metric run / four one-metric runs = $r ($verdict)"

differ=0
for jobs in 1 "$cores"; do
  for metric in "${metrics[@]}"; do
    for file in "$out/singles$jobs/$metric"/*.csv; do
      cmp -s "$file" "$out/four$jobs/$metric/$(basename "$file")" || {
        echo "TABLES DIFFER: $file $out/four$jobs/$metric/$(basename "$file")"
        differ=1
      }
    done
  done
done
[ "$differ" -eq 0 ] && echo "all $((2 * 4 * (subjects * 2 + 2))) tables of the four-metric runs byte-identical to the one-metric runs'"
[ "$differ" -eq 0 ] || status=1
exit "$status"
