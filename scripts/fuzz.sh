#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang, AddressSanitizer and UndefinedBehavior-
# Sanitizer in build-fuzz (CMakePresets.json's fuzz preset) and runs each for SECONDS seconds
# (default 60), two at a time, from its seed corpus in fuzz/corpus plus what earlier runs found
# (build-fuzz/corpus). Any crash, leak, sanitizer report, exit, or input that takes more than
# 10 s, fails the run; the input that caused it and the fuzzer's log are left in
# build-fuzz/findings. A longer search:
# scripts/fuzz.sh 3600
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
targets=(tokenize roi_table label_table image_nii image_nii_gz image_pair gzip_stream)

scripts/install-deps.sh clang libclang-rt-14-dev
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target "${targets[@]/%/_fuzzer}" >/dev/null

findings=build-fuzz/findings
rm -rf "$findings"
mkdir -p "$findings"
# The fuzzers write every input to a file; those files go with this folder.
TMPDIR=$(mktemp -d)
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

run_target() {
  local target=$1
  mkdir -p "build-fuzz/corpus/$target"
  "build-fuzz/fuzz/${target}_fuzzer" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$findings/$target-" "build-fuzz/corpus/$target" "fuzz/corpus/$target" \
    >"$findings/$target.log" 2>&1
}

failed=()
for ((k = 0; k < ${#targets[@]}; k += 2)); do
  pids=()
  for target in "${targets[@]:k:2}"; do
    run_target "$target" &
    pids+=("$!:$target")
  done
  for entry in "${pids[@]}"; do
    if ! wait "${entry%%:*}"; then failed+=("${entry#*:}"); fi
  done
done

for target in "${targets[@]}"; do
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$findings/$target.log")
  echo "fuzz $target: ${runs:-?} executions in ${seconds} s"
done
for target in "${failed[@]}"; do
  echo "fuzz $target FAILED; its log, $findings/$target.log, ends:" >&2
  tail -n 40 "$findings/$target.log" >&2
done
[ ${#failed[@]} -eq 0 ]
