#!/usr/bin/env bash
# Benchmark of skelvane_cohort_exe's memory in the number of subjects: cohorts of 1,000, 10,000
# and 100,000 subjects, each subject a hard link to one of a few real images of the sample
# data (skeletonised subjects on a grid of SIZE, default the sample's 48 x 56 x 44, so that a
# run of 100,000 takes minutes, not hours: what a subject keeps does not depend on its grid),
# given by a plain list and by a four-metric subject table (FA, MD, AD, RD, each its own
# image), at --jobs 1 and at --jobs equal to the cores. One run of each, timed over the whole
# run: peak resident memory, and time per subject (per subject and metric for the table).
# Checks the memory target (peak <= 96 MiB + 1 KiB per subject) and that each run's time per
# subject is within 10 % of the same run at 1,000, and that the group tables of every run hold,
# for each subject, the row of the subject of the 1,000 run with the same image (the first
# 1,000 rows to the byte, the others but for the ID); exits 1 when a table differs or a target
# is missed.
#
#   bench/cohort_memory_bench.sh [COUNTS...]   BUILD_DIR=folder (default build) to use another
#                                              build, SIZE="NX NY NZ" for another grid
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
counts=("$@")
[ "${#counts[@]}" -gt 0 ] || counts=(1000 10000 100000)
size=${SIZE:-48 56 44}
source bench/measure.sh
prepare_build

out=bench/out/memory
data=$out/data
files=4  # real images per metric; they divide 1,000, so subject i has the image of i mod 1,000
metrics=(FA MD AD RD)
if [ ! -f "$data/subject16_FA.nii.gz" ]; then
  # shellcheck disable=SC2086
  "$build/tools/make_sample_data" "$data" --subjects $((files * 4)) --size $size --skeletonised
fi
cores=$(nproc)
largest=0
for n in "${counts[@]}"; do [ "$n" -gt "$largest" ] && largest=$n; done

# Subject i (from 0) is links/sNNNNNN_M.nii.gz, a hard link to sample image
# files m + (i mod files) + 1 of metric m: links, not copies, so the disk holds a few images.
links=$PWD/$out/links
python3 - "$data" "$links" "$largest" "$files" <<'LINKS'
import os, sys
data, links, count, files = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
os.makedirs(links, exist_ok=True)
for m, metric in enumerate(["FA", "MD", "AD", "RD"]):
    for i in range(count):
        name = os.path.join(links, "s%06d_%s.nii.gz" % (i, metric))
        if not os.path.exists(name):
            os.link(os.path.join(data, "subject%02d_FA.nii.gz" % (files * m + i % files + 1)), name)
LINKS
for n in "${counts[@]}"; do
  for i in $(seq 0 $((n - 1))); do printf '%s/s%06d_FA.nii.gz\n' "$links" "$i"; done >"$out/list$n.txt"
  {
    echo "id,FA,MD,AD,RD"
    for i in $(seq 0 $((n - 1))); do
      printf 's%06d' "$i"
      for metric in "${metrics[@]}"; do printf ',%s/s%06d_%s.nii.gz' "$links" "$i" "$metric"; done
      printf '\n'
    done
  } >"$out/table$n.csv"
done

cohort=("$build/cohort/skelvane_cohort_exe" --lut "$data/look_up_table.txt"
  --skeleton "$data/skeleton.nii.gz" --atlas "$data/atlas.nii.gz")
declare -A per_subject peak load
status=0
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for kind in list table; do
  for jobs in 1 "$cores"; do
    for n in "${counts[@]}"; do
      run=$kind-jobs$jobs-$n
      rm -rf "${out:?}/$run"
      record=$out/$run.txt
      : >"$record"
      if [ "$kind" = list ]; then given=$out/list$n.txt; else given=$out/table$n.csv; fi
      measure "${cohort[@]}" --out "$out/$run" --jobs "$jobs" --subjects "$given"
      read -r us kib _ <"$record"
      weight=$n
      [ "$kind" = table ] && weight=$((n * 4))
      per_subject[$run]=$(awk -v us="$us" -v w="$weight" 'BEGIN { printf "%.1f", us / w }')
      peak[$run]=$kib
      load[$run]=$(cut -d' ' -f1 /proc/loadavg)
    done
  done
done
echo "load average before the runs: $load_before; after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "grid $size, $files images per metric; time per subject (per subject x metric for the table)"

check() {  # check NAME VALUE RELATION TARGET
  if awk -v v="$2" -v t="$4" -v r="$3" 'BEGIN { exit !(r == "<=" ? v <= t : v >= t) }'; then
    printf '  %-58s %10.1f %s %10.1f  met\n' "$1" "$2" "$3" "$4"
  else
    printf '  %-58s %10.1f %s %10.1f  MISSED\n' "$1" "$2" "$3" "$4"
    status=1
  fi
}
# On a machine shared with other work a run's time moves with the load: the one-minute load
# average as each run ended stands beside its figures.
printf '%-26s %10s %14s %12s %8s\n' run subjects "us/subject" "peak MiB" load
for kind in list table; do
  for jobs in 1 "$cores"; do
    for n in "${counts[@]}"; do
      run=$kind-jobs$jobs-$n
      printf '%-26s %10s %14s %12.1f %8s\n' "$kind --jobs $jobs" "$n" "${per_subject[$run]}" \
        "$(awk -v k="${peak[$run]}" 'BEGIN { print k / 1024 }')" "${load[$run]}"
    done
  done
done
echo "targets:"
for kind in list table; do
  for jobs in 1 "$cores"; do
    first=$kind-jobs$jobs-${counts[0]}
    for n in "${counts[@]}"; do
      run=$kind-jobs$jobs-$n
      check "$run peak MiB (96 + 1 KiB per subject)" \
        "$(awk -v k="${peak[$run]}" 'BEGIN { print k / 1024 }')" "<=" \
        "$(awk -v n="$n" 'BEGIN { print 96 + n / 1024 }')"
      [ "$run" = "$first" ] && continue
      check "$run us/subject (within 10 % of ${counts[0]})" "${per_subject[$run]}" "<=" \
        "$(awk -v t="${per_subject[$first]}" 'BEGIN { print 1.1 * t }')"
    done
  done
done

# The reference: each metric's group tables of the smallest run at --jobs 1. Every other
# run's row of subject i is its row (i mod the smallest count) but for the ID, and the same to
# the byte for the subjects of the smallest run.
differ=0
reference=${counts[0]}
compare() {  # compare REFERENCE TABLE
  awk -F, -v OFS=, -v n="$reference" '
    NR == FNR { row[FNR] = $0; next }
    FNR == 1 { if ($0 != row[1]) exit 1; next }
    {
      k = (FNR - 2) % n + 2
      if (FNR <= n + 1) { if ($0 != row[k]) exit 1; next }
      a = row[k]; b = $0
      sub(/^[^,]*,/, "", a); sub(/^[^,]*,/, "", b)
      if (a != b) exit 1
    }' "$1" "$2"
}
for kind in list table; do
  ref=$out/$kind-jobs1-$reference
  for jobs in 1 "$cores"; do
    for n in "${counts[@]}"; do
      run=$out/$kind-jobs$jobs-$n
      if [ "$kind" = list ]; then folders=(""); else folders=("${metrics[@]/%//}"); fi
      for folder in "${folders[@]}"; do
        for table in group_average.csv group_nvoxels.csv; do
          if ! compare "$ref/$folder$table" "$run/$folder$table" ||
            [ "$(wc -l <"$run/$folder$table")" -ne $((n + 1)) ]; then
            echo "GROUP TABLES DIFFER: $run/$folder$table"
            differ=1
          fi
        done
      done
    done
  done
done
[ "$differ" -eq 0 ] && echo "every run's group tables hold the rows of the ${reference}-subject run"
[ "$differ" -eq 0 ] || status=1
exit "$status"
