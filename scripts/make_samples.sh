#!/usr/bin/env bash
# Rebuilds the pictures in samples/ with the project's own generator.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target make_samples >/dev/null
build/make_samples samples
