#!/usr/bin/env bash
# Makes docs/before-after.jpg, the README's first picture, with pelmora itself: a crop
# of samples/mountain.jpg as it is (a box of 1 smooths nothing) beside the same crop
# with weight 45 and contrast, composed side by side by make_samples.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install_deps.sh
cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELMORA_TESTS=OFF \
  -DPELMORA_BENCH=OFF >/dev/null
cmake --build build-demo --target pelmora make_samples >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp samples/mountain.jpg "$work/before.jpg"
cp samples/mountain.jpg "$work/after.jpg"
crop=(left 40 right 80 top 30 bottom 60 quality 95)
status=0
# Its text is shown only when it fails ("can't open 45" is pelmora trying the
# weight as a picture first).
(cd "$work" && "$OLDPWD/build-demo/pelmora" --quiet "${crop[@]}" box 1 ./before.jpg \
   45 box 3 contrast ./after.jpg) >"$work/log" 2>&1 || status=$?
if [ "$status" -ne 1 ]; then
  cat "$work/log" >&2
  echo "make_readme_picture: pelmora failed ($status)" >&2
  exit 1
fi
build-demo/make_samples --side-by-side "$work/before.j70" "$work/after.j45" docs/before-after.jpg >/dev/null
echo "wrote docs/before-after.jpg"
