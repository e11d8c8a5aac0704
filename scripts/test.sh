#!/usr/bin/env bash
# Installs what is missing, builds Veltrane for x86_64, aarch64 and armhf, and runs every test
# (the ARM tests under qemu-user); then runs the x86_64 tests once more under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
status=0
for target in x86_64 aarch64 armhf x86_64-asan; do
  echo "== $target"
  "$root/scripts/build.sh" "$target"
  ctest --test-dir "$root/build/$target" --output-on-failure -j "$(nproc)" || status=1
done
exit $status
