#!/usr/bin/env bash
# Configures (CMakePresets.json's default preset) and builds the project in the folder given
# (default: build); further arguments go to cmake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
folder=${1:-build}
shift || true
cmake --preset default -B "$folder" "$@" >/dev/null
cmake --build "$folder" -j "$(nproc)" >/dev/null
