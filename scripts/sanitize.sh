#!/usr/bin/env bash
# Builds the project and every test with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-san (CMakePresets.json's sanitize preset) and runs the tests there. Any report, a leak
# included, aborts the program that made it, which fails its test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j "$(nproc)" >/dev/null
ctest --preset sanitize -j "$(nproc)"
