#!/usr/bin/env bash
# Runs the whole test suite: the floors and circles of the modules
# (scripts/check_layers.py), the normal build, the release
# build, the AddressSanitizer + UndefinedBehaviorSanitizer build (leak checking on),
# the ThreadSanitizer build of the tests that run threads, and a short fuzzing run
# of every fuzz target. Every build treats a warning as an error
# (PELMORA_WERROR). Fails on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install_deps.sh
jobs=$(nproc)

echo "== layers: every include points down (driver -> io, image -> base), no circle of modules"
python3 scripts/check_layers.py

echo "== normal build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELMORA_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
echo "== layers: no circle of calls between the object files"
python3 scripts/check_layers.py --objects build

echo "== release build (as users and the packages build it; some warnings come only at -O3)"
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELMORA_WERROR=ON >/dev/null
cmake --build build-release -j "$jobs"

echo "== sanitizer build (ASan + UBSan)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPELMORA_SANITIZE=ON \
  -DPELMORA_BENCH=OFF -DPELMORA_WERROR=ON >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 LSAN_OPTIONS=suppressions=$PWD/fuzz/lsan.supp \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== thread sanitizer build (the tests that run threads)"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELMORA_TSAN=ON \
  -DPELMORA_BENCH=OFF -DPELMORA_WERROR=ON >/dev/null
cmake --build build-tsan -j "$jobs" --target pelmora pelmora_tests
TSAN_OPTIONS=halt_on_error=1 build-tsan/pelmora_tests --gtest_brief=1 \
  --gtest_filter='*RowPaths*:*Thread*:*Jobs*:*EncodedRows*:OutputDir*:Progress*:*ScarceResources*'

echo "== fuzzing smoke run"
scripts/fuzz.sh "${PELMORA_FUZZ_SECONDS:-60}"
