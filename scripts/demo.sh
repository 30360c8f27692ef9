#!/usr/bin/env bash
# Builds pelmora and runs its main job on a sample picture: smoothing with
# centre weight 45. The picture is copied to build/demo, where the result is written.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install_deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target pelmora >/dev/null
mkdir -p build/demo
cp samples/mountain.jpg build/demo/
cd build/demo
set +e
../pelmora 45 mountain.jpg
echo "exit status: $?"
set -e
ls -l mountain.jpg mountain.j45
