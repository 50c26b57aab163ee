#!/usr/bin/env bash
# Installs what is missing, builds everything in release (benchmarks included, not run) and runs
# every test; then a short fuzzing run of the stop definition, organ configuration and plug-in
# state readers, and the unit tests again under AddressSanitizer and UndefinedBehaviourSanitizer. (The concurrency tests, the
# unit-test entries labelled "concurrency", also run under ThreadSanitizer with the tsan preset:
# cmake --preset tsan && cmake --build --preset tsan --target calvor_tests && ctest --preset tsan.)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

cmake --preset release
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs"

cmake -S tests/fuzz -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang
cmake --build build/fuzz -j "$jobs"
# 30 s in all: the stop definition readers, then the organ configuration and plug-in state readers.
mkdir -p build/fuzz/corpus build/fuzz/organ_corpus
build/fuzz/addsynth_fuzz_artefacts/RelWithDebInfo/addsynth_fuzz build/fuzz/corpus tests/fuzz/seeds \
    -max_total_time=12 -max_len=16384 -dict=tests/fuzz/addsynth.dict 2>&1 | tail -n 3
build/fuzz/organ_fuzz_artefacts/RelWithDebInfo/organ_fuzz build/fuzz/organ_corpus tests/fuzz/organ_seeds \
    -max_total_time=18 -max_len=16384 -dict=tests/fuzz/organ.dict 2>&1 | tail -n 3

cmake --preset asan
cmake --build --preset asan -j "$jobs" --target calvor_tests
ctest --preset asan -j "$jobs"
