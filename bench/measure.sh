# Timing helpers shared by the benchmark scripts; source it after setting $out.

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
