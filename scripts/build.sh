#!/usr/bin/env bash
# Builds Veltrane for one target: x86_64 (default), aarch64 or armhf, into build/<target>.
# Usage: scripts/build.sh [x86_64|aarch64|armhf] [extra cmake arguments...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
target="${1:-x86_64}"
shift || true
case "$target" in
  x86_64) toolchain=() ;;
  aarch64) toolchain=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/aarch64-linux-gnu.cmake") ;;
  armhf) toolchain=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/arm-linux-gnueabihf.cmake") ;;
  *) echo "unknown target: $target (x86_64, aarch64 or armhf)" >&2; exit 2 ;;
esac
dir="$root/build/$target"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "${toolchain[@]}" "$@" > /dev/null
ninja -C "$dir" -j "$(nproc)"
