#!/usr/bin/env bash
# The hashing rate of the cohort's file digests: a file of MB megabytes (default 400) of random
# bytes in bench/out, hashed from the page cache ROUNDS times (default 9); prints the median
# rate and checks the digest against sha256sum's.
#
#   bench/digest_bench.sh [MB] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
megabytes=${1:-400}
rounds=${2:-9}
scripts/build.sh build
mkdir -p bench/out
file=bench/out/digest-$megabytes.bin
[ "$(stat -c %s "$file" 2>/dev/null || echo 0)" -eq $((megabytes * 1000000)) ] ||
  head -c $((megabytes * 1000000)) /dev/urandom >"$file"
line=$(build/bench/digest_rate "$file" "$rounds")
echo "$line"
expected=$(sha256sum "$file" | cut -d' ' -f1)
[ "${line##* }" = "$expected" ] || { echo "digest_bench: sha256sum says $expected" >&2; exit 1; }
