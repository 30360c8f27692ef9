#!/usr/bin/env bash
# The project's yardstick, ../shared/bench/perf_ratio.sh beside the checkout, run on
# this checkout's pelmora (a release build in build-bench) on one core.
#
#   bench/yardstick.sh [JOB] [ROUNDS] [CPU] [--icount]   (defaults: default, 11, the last CPU)
#
# - One core: the yardstick runs its commands as they are, so the whole run is pinned
#   (taskset) to one CPU; on two, pelmora would take both for its two threads while
#   the floors keep to one.
# - The exit status: the yardstick wants 0 from every command, pelmora says 1 when all
#   went well, so it is started by a two-line wrapper that adds --posix-status (one
#   more exec of a small shell, about half a millisecond).
# - The pictures: the yardstick's own generator makes them once into
#   build-bench/yardstick-images (numpy and Pillow of Debian's python3).
#
# The yardstick charges two small costs to pelmora alone: the wrapper above and the
# `rm -f` of the old output that its pelmora command starts first (together about
# 0.7 per cent of the default job on a 5000 x 5000 picture). scripts/bench_whole_run.py
# times pelmora's process by itself.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
yardstick=$root/../shared/bench
[ -f "$yardstick/perf_ratio.sh" ] ||
  { echo "yardstick.sh: no ../shared/bench/perf_ratio.sh beside the checkout" >&2; exit 2; }
job=${1:-default}
rounds=${2:-11}
cpu=${3:-$(python3 -c 'import os; print(sorted(os.sched_getaffinity(0))[-1])')}
extra=()
[ "${4:-}" = --icount ] && extra=(--icount)

scripts/install_deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELMORA_TESTS=OFF >/dev/null
cmake --build build-bench --target pelmora >/dev/null

wrapper=$root/build-bench/pelmora-posix-status
printf '#!/bin/sh\nexec "%s" --posix-status "$@"\n' "$root/build-bench/pelmora" > "$wrapper"
chmod +x "$wrapper"

images=$root/build-bench/yardstick-images
case $job in
  default|bench|contrast|rotate) needed=rgb5000.jpg,rgb2000.jpg ;;
  gif) needed=pal2000.gif ;;
  gifplain) needed=pal4000x3000.gif ;;
  bmp) needed=rgb4000x3000.bmp ;;
  tga) needed=rgb4000x3000.tga ;;
  *) echo "yardstick.sh: unknown job $job" >&2; exit 2 ;;
esac
for picture in ${needed//,/ }; do
  [ -f "$images/$picture" ] || /usr/bin/python3 "$yardstick/gen_images.py" "$images" --only "$needed" >/dev/null
done

floors=$(mktemp -d "${TMPDIR:-/tmp}/pelmora-yardstick-floors.XXXXXX")
trap 'rm -rf "$floors"' EXIT
PERF_BUILD=$floors taskset -c "$cpu" bash "$yardstick/perf_ratio.sh" "$wrapper" "$images" \
  --job "$job" --rounds "$rounds" "${extra[@]}"
