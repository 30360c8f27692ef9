#!/usr/bin/env bash
# Installs the Debian packages pelmora needs to build and test, only those missing.
# Idempotent and silent when everything is already there.
set -euo pipefail

packages=(cmake ninja-build g++ clang dpkg-dev libjpeg62-turbo-dev libgtest-dev libgmock-dev
          libbenchmark-dev ghostscript libclang-rt-14-dev time
          python3 binutils  # the layer check (scripts/check_layers.py)
          # the engines the README's recipes for many machines are tested on
          parallel rsync openssh-client openssh-server slurm-wlm munge python3-kubernetes
          # the PNG reader's library
          libspng-dev zlib1g-dev pkg-config
          # the libraries of the WebP, HEIF/AVIF, TIFF and JPEG XL readers
          libwebp-dev libheif-dev libtiff-dev libjxl-dev
          # the benchmark pictures of the yardstick's generator (bench/yardstick.sh)
          python3-numpy python3-pil)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
