#!/usr/bin/env bash
# How close the programs come to the cost of inflating their gzip images, on the 1 mm grid
# (182 x 218 x 182, float32, ~100,000 skeleton voxels, 48 look-up entries) in two workloads:
# skeletonised subjects (bench/run.sh's data) and realistic full-brain FA maps (1.5 million
# non-zero voxels, packed about fivefold; bench/full_brain), each with every file packed by
# gzip -1, -6 and -9. In ROUNDS rounds (default 15: on a machine shared with other work the
# median of five moves by a tenth from run to run), alternating so that machine noise falls on
# all alike:
#   skelvane_exe on one subject, beside the inflate floors of its three images (bench/
#   inflate_floor, CRC-32 checked): zlib's gzread, ISA-L streaming into one 256 KiB buffer, and
#   libdeflate inflating each file whole into buffers the thread keeps for the next;
#   skelvane_cohort_exe on 64 subjects at --jobs 1 and at all cores, beside the ISA-L and the
#   libdeflate floor of its 66 files on one thread and on all cores.
# Prints the median wall time and peak resident memory of each, the ratios against the faster
# of the two floors measured the same way (targets at gzip -6: one subject within 1.15 x that
# of its images, the cohort within 1.15 x that of its files at one job and at all cores; the
# other levels are reported) and the share of the shared skeleton and atlas loads
# (bench/shared_load) in each run. Every table of every run must be byte-identical to the zlib
# path's: per_region, which reads through nifticlib and zlib, and tractmerge_exe on its tables.
# Exits 1 when a table differs or a target is missed.
#
#   bench/inflate_bench.sh [ROUNDS]        BUILD_DIR=folder (default build) to use another build
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-15}
build=${BUILD_DIR:-build}
subjects=64
source bench/measure.sh
prepare_build
cores=$(nproc)
out=bench/out/inflate
mkdir -p "$out"

# The data: the skeletonised cohort as bench/cohort_bench.sh makes it, and the same subjects as
# full-brain maps, with the same skeleton, atlas and look-up table; then every file of both
# packed again at each level.
skeletonised=bench/out/cohort/data
sample_cohort "$skeletonised" "$subjects"
full=$out/full_brain
if [ ! -f "$full/subject$subjects""_FA.nii.gz" ]; then
  mkdir -p "$full"
  for file in look_up_table.txt skeleton.nii.gz atlas.nii.gz; do
    cp "$skeletonised/$file" "$full/$file"
  done
  for s in $(seq -w 1 "$subjects"); do
    "$build/bench/full_brain" "$skeletonised/subject${s}_FA.nii.gz" "$full/subject${s}_FA"
  done
fi
levels=(1 6 9)
declare -A data
workloads=()
for source_workload in skeletonised full_brain; do
  from=$skeletonised
  [ "$source_workload" = full_brain ] && from=$full
  for level in "${levels[@]}"; do
    workload=$source_workload-gzip$level
    d=$out/data/$workload
    if [ ! -f "$d/subject$subjects""_FA.nii.gz" ]; then
      rm -rf "$d" && mkdir -p "$d"
      cp "$from/look_up_table.txt" "$d/"
      find "$from" -maxdepth 1 -name '*.nii.gz' -printf '%f\n' | xargs -P "$cores" -I{} \
        sh -c 'gzip -dc "$1/$3" | gzip "-$4" >"$2/$3"' _ "$from" "$d" {} "$level"
    fi
    data[$workload]=$d
    workloads+=("$workload")
  done
done

subject_images() {
  for s in $(seq -w 1 "$subjects"); do echo "$1/subject${s}_FA.nii.gz"; done
}

# The zlib path's tables, once per run of the benchmark: per_region on every subject, then
# tractmerge_exe on its table.
for workload in "${workloads[@]}"; do
  d=${data[$workload]}
  reference=$out/$workload/zlib
  rm -rf "$reference" && mkdir -p "$reference"
  subject_images "$d" | xargs -P "$cores" -I{} sh -c '
    id=$(basename "$1" .nii.gz)
    "$2/bench/per_region" "$3/look_up_table.txt" "$3/skeleton.nii.gz" "$3/atlas.nii.gz" \
      "$4/${id}_ROIout" "$1" >/dev/null 2>&1
    "$2/tractmerge/tractmerge_exe" "$4/${id}_ROIout.csv" "$4/${id}_combined.csv" >/dev/null 2>&1
  ' _ {} "$build" "$d" "$reference"
done

differ=0
# same_as_zlib WORKLOAD TABLE: TABLE must be the zlib path's table of the same name.
same_as_zlib() {
  cmp -s "$out/$1/zlib/$(basename "$2")" "$2" || {
    echo "TABLE DIFFERS from the zlib path's: $2"
    differ=1
  }
}

kinds=(skelvane floor_zlib floor_isal floor_libdeflate jobs1 "jobs$cores" cohort_isal1
  cohort_libdeflate1 "cohort_isal$cores" "cohort_libdeflate$cores")
for workload in "${workloads[@]}"; do
  for kind in "${kinds[@]}"; do : >"$out/$workload-$kind.txt"; done
done
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for _ in $(seq "$rounds"); do
  for workload in "${workloads[@]}"; do
    d=${data[$workload]}
    mapfile -t images < <(subject_images "$d")
    three=("$d/skeleton.nii.gz" "$d/atlas.nii.gz" "${images[0]}")
    record=$out/$workload-skelvane.txt measure "$build/skelvane/skelvane_exe" \
      "$d/look_up_table.txt" "${three[0]}" "${three[1]}" "$out/$workload/subject01_FA_ROIout" \
      "${three[2]}"
    record=$out/$workload-floor_zlib.txt measure "$build/bench/inflate_floor" --zlib "${three[@]}"
    record=$out/$workload-floor_isal.txt measure "$build/bench/inflate_floor" "${three[@]}"
    record=$out/$workload-floor_libdeflate.txt measure "$build/bench/inflate_floor" \
      --libdeflate "${three[@]}"
    same_as_zlib "$workload" "$out/$workload/subject01_FA_ROIout.csv"

    cohort=("$build/cohort/skelvane_cohort_exe" --lut "$d/look_up_table.txt"
      --skeleton "$d/skeleton.nii.gz" --atlas "$d/atlas.nii.gz")
    files=("$d/skeleton.nii.gz" "$d/atlas.nii.gz" "${images[@]}")
    for jobs in 1 "$cores"; do
      folder=$out/$workload/jobs$jobs
      rm -rf "$folder"
      record=$out/$workload-jobs$jobs.txt measure "${cohort[@]}" --out "$folder" --jobs "$jobs" \
        "${images[@]}"
      record=$out/$workload-cohort_isal$jobs.txt measure "$build/bench/inflate_floor" \
        --threads "$jobs" "${files[@]}"
      record=$out/$workload-cohort_libdeflate$jobs.txt measure "$build/bench/inflate_floor" \
        --libdeflate --threads "$jobs" "${files[@]}"
      for image in "${images[@]}"; do
        for kind in ROIout combined; do
          same_as_zlib "$workload" "$folder/$(basename "$image" .nii.gz)_$kind.csv"
        done
      done
    done
  done
done
echo "load average before the rounds: $load_before; after: $(cut -d' ' -f1-3 /proc/loadavg)"

declare -A ms
status=0
# check NAME VALUE TARGET: VALUE must be at most TARGET; without a TARGET, only reported.
check() {
  if [ -z "${3:-}" ]; then
    printf '  %-50s %7.3f\n' "$1" "$2"
  elif awk -v v="$2" -v t="$3" 'BEGIN { exit !(v <= t) }'; then
    printf '  %-50s %7.3f <= %5.2f  met\n' "$1" "$2" "$3"
  else
    printf '  %-50s %7.3f >  %5.2f  MISSED\n' "$1" "$2" "$3"
    status=1
  fi
}
# faster A B: the name of the faster of the runs A and B.
faster() {
  if awk -v a="${ms[$1]}" -v b="${ms[$2]}" 'BEGIN { exit !(a <= b) }'; then echo "$1"; else echo "$2"; fi
}
for workload in "${workloads[@]}"; do
  d=${data[$workload]}
  target=""
  [ "${workload##*gzip}" = 6 ] && target=1.15
  echo "$workload ($(stat -c %s "$d/subject01_FA.nii.gz") bytes per subject image):"
  printf '  %-30s %10s %10s\n' run "median ms" "peak MiB"
  for kind in "${kinds[@]}"; do
    file=$out/$workload-$kind.txt
    ms[$kind]=$(ratio "$(median_of "$file" 1)" 1000)
    printf '  %-30s %10.1f %10.1f\n' "$kind" "${ms[$kind]}" "$(ratio "$(median_of "$file" 2)" 1024)"
  done
  shared=$("$build/bench/shared_load" "$d/look_up_table.txt" "$d/skeleton.nii.gz" \
    "$d/atlas.nii.gz")
  printf '  shared skeleton and atlas loads %.1f ms: %.1f%% of skelvane, %.1f%% of jobs1, %s\n' \
    "$shared" "$(awk -v a="$shared" -v b="${ms[skelvane]}" 'BEGIN { print 100 * a / b }')" \
    "$(awk -v a="$shared" -v b="${ms[jobs1]}" 'BEGIN { print 100 * a / b }')" \
    "$(awk -v a="$shared" -v b="${ms[jobs$cores]}" -v c="$cores" \
      'BEGIN { printf "%.1f%% of jobs%s", 100 * a / b, c }')"
  printf '  skelvane / zlib floor %.3f\n' "$(ratio "${ms[skelvane]}" "${ms[floor_zlib]}")"
  floor=$(faster floor_isal floor_libdeflate)
  check "skelvane / faster floor ($floor)" "$(ratio "${ms[skelvane]}" "${ms[$floor]}")" "$target"
  for jobs in 1 "$cores"; do
    floor=$(faster "cohort_isal$jobs" "cohort_libdeflate$jobs")
    check "cohort --jobs $jobs / faster floor ($floor)" \
      "$(ratio "${ms[jobs$jobs]}" "${ms[$floor]}")" "$target"
  done
done
if [ "$differ" -eq 0 ]; then
  echo "every table of every run byte-identical to the zlib path's"
else
  status=1
fi
exit "$status"
