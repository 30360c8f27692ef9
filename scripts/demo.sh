#!/usr/bin/env bash
# Builds pelmora and runs its main job on a sample picture: smoothing with centre
# weight 45. The demo has its own build folder (build-demo), so that it and the test
# suite (build) can be run in turn without rebuilding each other's work. The picture
# is copied to build-demo/demo, where the result is written.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install_deps.sh
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# The build's own output is shown only when it fails.
if ! { cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELMORA_TESTS=OFF \
         -DPELMORA_BENCH=OFF && cmake --build build-demo --target pelmora; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "demo: the build failed (its output is above)" >&2
  exit 1
fi
mkdir -p build-demo/demo
cp samples/mountain.jpg build-demo/demo/
cd build-demo/demo
set +e
../pelmora 45 mountain.jpg
echo "exit status: $? (1: every word did its job)"
set -e
ls -l mountain.jpg mountain.j45
