# Helpers shared by the benchmark scripts, sourced from the repository's top folder: the
# timing ones write into $out, the build and the data are those of $build.

# /usr/bin/time for the figures, the build in $build, and gzip images wherever the tools write.
prepare_build() {
  scripts/install-deps.sh time
  scripts/build.sh "$build"
  export FSLOUTPUTTYPE=NIFTI_GZ
}

# The skeletonised 1 mm cohort of $2 subjects in folder $1 (182 x 218 x 182, gzip float32,
# ~100,000 skeleton voxels), made once and kept for later runs.
sample_cohort() {
  if [ ! -f "$1/subject$2""_FA.nii.gz" ]; then
    "$build/tools/make_sample_data" "$1" --subjects "$2" --size 182 218 182 \
      --skeleton-voxels 100000 --skeletonised --float-atlas
  fi
}

now_ns() { date +%s%N; }

# Runs "$@" once; appends "microseconds KiB CPU%" to the file named by $record.
measure() {
  local start end
  start=$(now_ns)
  /usr/bin/time -f "%M %P" -o "$out/rss.txt" "$@" >/dev/null 2>&1
  end=$(now_ns)
  echo "$(( (end - start) / 1000 )) $(tr -d '%' <"$out/rss.txt")" >>"$record"
}

# The median of column $2 (1 microseconds, 2 KiB, 3 CPU %) of the record file $1.
median_of() {
  sort -n -k"$2" "$1" | awk -v c="$2" '{v[NR]=$c} END {print v[int((NR+1)/2)]}'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
