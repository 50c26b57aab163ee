#!/usr/bin/env bash
# Installs what is missing, builds everything in release and runs every test, then builds the
# unit tests under AddressSanitizer and UndefinedBehaviourSanitizer and runs them again.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

cmake --preset release
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs"

cmake --preset asan
cmake --build --preset asan -j "$jobs" --target calvor_tests calvor_tests_multibus
ctest --preset asan -j "$jobs"
