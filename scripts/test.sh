#!/usr/bin/env bash
# Installs what is missing, builds Veltrane for x86_64, aarch64 and armhf, and runs every test
# (the ARM tests under qemu-user); then runs the x86_64 tests once more under AddressSanitizer with
# UndefinedBehaviorSanitizer and under ThreadSanitizer, fuzzes the chunk loader, the text entry and the
# dispatcher (FUZZ_SECONDS each, default 60) and soaks the plug-in with SOAK_SECONDS of audio (default
# one hour, faster than real time).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
status=0
for target in x86_64 aarch64 armhf x86_64-asan x86_64-tsan; do
  echo "== $target"
  "$root/scripts/build.sh" "$target"
  ctest --test-dir "$root/build/$target" --output-on-failure -j "$(nproc)" || status=1
done
echo "== fuzz"
"$root/scripts/fuzz.sh" "${FUZZ_SECONDS:-60}" || status=1
echo "== soak"
"$root/build/x86_64/tools/soak/veltrane_soak" --seconds "${SOAK_SECONDS:-3600}" || status=1
exit $status
