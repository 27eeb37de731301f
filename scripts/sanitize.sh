#!/usr/bin/env bash
# Builds the project and every test with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-san and runs the tests there. Any report, a leak included, aborts the program that made
# it, which fails its test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build-san -DSKELVANE_SANITIZE=ON
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
cd build-san
ctest --output-on-failure -j "$(nproc)"
