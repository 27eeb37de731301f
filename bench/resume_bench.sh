#!/usr/bin/env bash
# Benchmark of --resume on rows that share images: a subject table of ROWS rows (default
# 20,000) over IMAGES images (default 50) of the 1 mm workload (182 x 218 x 182, gzip float32,
# ~100,000 skeleton voxels), each image named by its path in some rows and by a hard link in
# others. Each of ROUNDS rounds (default 3) times a full run and a --resume of it from its
# provenance.json, both at --jobs JOBS (default 8), with their peak resident memory; prints the
# medians, checks that every resume takes every row and rewrites the full run's group tables to
# the byte, and that the resume stays within the full run's time and memory; exits 1 otherwise.
#
#   bench/resume_bench.sh [ROWS] [IMAGES] [ROUNDS]   JOBS=n, BUILD_DIR=folder (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
rows=${1:-20000}
images=${2:-50}
rounds=${3:-3}
jobs=${JOBS:-8}
build=${BUILD_DIR:-build}
source bench/measure.sh
prepare_build

out=bench/out/resume
data=bench/out/cohort-$images
sample_cohort "$data" "$images"
mkdir -p "$out"
# make_sample_data numbers its subjects with at least two digits.
width=$(( ${#images} > 2 ? ${#images} : 2 ))
for s in $(seq -f "%0${width}g" 1 "$images"); do
  ln -f "$data/subject${s}_FA.nii.gz" "$out/linked${s}_FA.nii.gz"
done
table=$out/rows.csv
{
  echo "id,FA"
  for row in $(seq 1 "$rows"); do
    printf -v s "%0${width}d" $(( (row - 1) % images + 1 ))
    # Rows run through the images in turn; every other pass names them by their links.
    if [ $(( (row - 1) / images % 2 )) -eq 0 ]; then
      echo "row$row,$PWD/$data/subject${s}_FA.nii.gz"
    else
      echo "row$row,$PWD/$out/linked${s}_FA.nii.gz"
    fi
  done
} >"$table"

cohort=("$build/cohort/skelvane_cohort_exe" --lut "$data/look_up_table.txt"
  --skeleton "$data/skeleton.nii.gz" --atlas "$data/atlas.nii.gz" --out "$out/run"
  --subjects "$table" --jobs "$jobs")
# Runs "$@" once, its standard error kept in $out/$1.err; appends "microseconds KiB" to
# $out/$1.txt.
timed() {
  local name=$1 start end
  shift
  start=$(now_ns)
  /usr/bin/time -f "%M" -o "$out/rss.txt" "$@" >/dev/null 2>"$out/$name.err"
  end=$(now_ns)
  echo "$(( (end - start) / 1000 )) $(tail -n 1 "$out/rss.txt")" >>"$out/$name.txt"
}

status=0
expected="resuming the run recorded in '$out/run/provenance.json': $rows of $rows subjects taken from it, 0 to read"
: >"$out/full.txt"
: >"$out/resume.txt"
for _ in $(seq "$rounds"); do
  rm -rf "${out:?}/run"
  timed full "${cohort[@]}"
  cp "$out/run/FA/group_average.csv" "$out/run/FA/group_nvoxels.csv" "$out/run/group_long.csv" \
    "$out/"
  timed resume "${cohort[@]}" --resume
  if [ "$(head -n 1 "$out/resume.err")" != "$expected" ]; then
    echo "MISSED: the resume did not take every row: $(head -n 1 "$out/resume.err")"
    status=1
  fi
  for file in FA/group_average.csv FA/group_nvoxels.csv group_long.csv; do
    cmp -s "$out/run/$file" "$out/$(basename "$file")" || {
      echo "GROUP TABLE DIFFERS: $file"
      status=1
    }
  done
done

echo "$rows rows over $images images, --jobs $jobs, $rounds rounds," \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-22s %10s %12s\n' run "median s" "peak MiB"
for run in full resume; do
  printf '%-22s %10.2f %12.1f\n' "$run" "$(awk -v us="$(median_of "$out/$run.txt" 1)" 'BEGIN { print us / 1e6 }')" \
    "$(awk -v k="$(median_of "$out/$run.txt" 2)" 'BEGIN { print k / 1024 }')"
done
echo "resume: $(head -n 1 "$out/resume.err")"

full_us=$(median_of "$out/full.txt" 1)
resume_us=$(median_of "$out/resume.txt" 1)
[ "$resume_us" -le "$full_us" ] || { echo "MISSED: the resume took longer than the full run"; status=1; }
[ "$(median_of "$out/resume.txt" 2)" -le "$(median_of "$out/full.txt" 2)" ] ||
  { echo "MISSED: the resume took more memory than the full run"; status=1; }
[ "$status" -eq 0 ] && echo "every row resumed, within the full run's time and memory; group tables identical"
exit "$status"
