#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each of them,
# all at once, for the given number of seconds (default 60). The seed corpus in
# fuzz/corpus/<target> is only read; new inputs go to a scratch folder. Any
# crash, leak or timeout fails the run and its input is kept in build-fuzz/findings.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPELMORA_FUZZ=ON -DPELMORA_TESTS=OFF -DPELMORA_BENCH=OFF -DPELMORA_WERROR=ON >/dev/null
cmake --build build-fuzz -j "$(nproc)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p build-fuzz/findings
pids=()
names=()
for bin in build-fuzz/fuzz_*; do
  name=${bin#build-fuzz/fuzz_}
  mkdir -p "$work/$name"
  seeds=fuzz/corpus/$name
  [ -d "$seeds" ] || seeds=
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 LSAN_OPTIONS=suppressions=$PWD/fuzz/lsan.supp \
    "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -close_fd_mask=1 \
    -artifact_prefix=build-fuzz/findings/"$name"- -print_final_stats=1 \
    "$work/$name" $seeds >"$work/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
done
status=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/${names[$i]}.log" | grep -o '[0-9]*$' || true)
    echo "fuzz ${names[$i]}: ${runs:-?} runs, no findings"
  else
    echo "fuzz ${names[$i]}: FAILED"
    tail -n 40 "$work/${names[$i]}.log"
    status=1
  fi
done
exit $status
