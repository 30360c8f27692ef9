#!/usr/bin/env bash
# Times a whole default pelmora run on a photo-like 5000 x 5000 JPEG against the
# floor for that job (a bare libjpeg decode and re-encode at quality 75), side by
# side in one run, and prints the ratio and pelmora's peak memory.
# Usage: scripts/bench_whole_run.sh [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
scripts/install_deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELMORA_TESTS=OFF >/dev/null
cmake --build build-bench --target pelmora jpeg_floor make_samples pelmora_bench >/dev/null
bin=$PWD/build-bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin/make_samples" --landscape 5000 5000 "$work/big.jpg" >/dev/null

# One round runs both, one after the other, so they see the same machine state.
pel=()
floor=()
peak=0
for ((i = 0; i < rounds; i++)); do
  t=$( { /usr/bin/time -f "%e %M" "$bin/pelmora" "$work/big.jpg" >/dev/null 2>"$work/pel.err"; } 2>&1 || true)
  t=$(tail -n 1 "$work/pel.err")
  pel+=("${t%% *}")
  kb=${t##* }
  (( kb > peak )) && peak=$kb
  t=$( { /usr/bin/time -f "%e" "$bin/jpeg_floor" "$work/big.jpg" "$work/floor.jpg"; } 2>&1 )
  floor+=("$t")
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
p=$(median "${pel[@]}")
f=$(median "${floor[@]}")
echo "pelmora (default job):        ${p} s  (median of $rounds)"
echo "floor (decode + encode q75):  ${f} s  (median of $rounds)"
awk -v p="$p" -v f="$f" 'BEGIN { printf "ratio pelmora / floor:        %.3f\n", p / f }'
echo "pelmora peak memory:          $((peak / 1024)) MB"
