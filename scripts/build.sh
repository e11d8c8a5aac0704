#!/usr/bin/env bash
# Builds Veltrane for one target into build/<target>: x86_64 (default), aarch64, armhf, or the x86_64
# sanitizer builds x86_64-asan (AddressSanitizer + UndefinedBehaviorSanitizer) and x86_64-tsan.
# Usage: scripts/build.sh [x86_64|x86_64-asan|x86_64-tsan|aarch64|armhf] [extra cmake arguments...]
# With BUILD_TARGETS="a b ..." only those targets (and what they need) are built.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
target="${1:-x86_64}"
shift || true
case "$target" in
  x86_64) toolchain=() ;;
  x86_64-asan) toolchain=(-DVELTRANE_SANITIZE=address) ;;
  x86_64-tsan) toolchain=(-DVELTRANE_SANITIZE=thread) ;;
  aarch64) toolchain=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/aarch64-linux-gnu.cmake") ;;
  armhf) toolchain=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/arm-linux-gnueabihf.cmake") ;;
  *) echo "unknown target: $target (x86_64, x86_64-asan, x86_64-tsan, aarch64 or armhf)" >&2; exit 2 ;;
esac
dir="$root/build/$target"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "${toolchain[@]}" "$@" > /dev/null
# shellcheck disable=SC2086
ninja -C "$dir" -j "$(nproc)" ${BUILD_TARGETS:-}
