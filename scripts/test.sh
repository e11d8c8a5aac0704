#!/usr/bin/env bash
# Installs what is missing, builds Veltrane for x86_64, aarch64 and armhf, and runs every test
# (the ARM tests under qemu-user); then runs the x86_64 tests once more under AddressSanitizer with
# UndefinedBehaviorSanitizer and under ThreadSanitizer, builds the Debian packages and archives of the
# three targets and installs, loads and removes the amd64 package, fuzzes the chunk loader, the text entry and the
# dispatcher (FUZZ_SECONDS each, default 60) and soaks the plug-in with SOAK_SECONDS of audio (default
# one hour, faster than real time). Ends with one line that adds up every CTest test, the fuzz run and
# the soak.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
passed=0
failed=0
log="$(mktemp)"
trap 'rm -f "$log"' EXIT

count_ctest() {
  # "100% tests passed, 0 tests failed out of 8"
  local line total bad
  line="$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)"
  if [ -z "$line" ]; then
    failed=$((failed + 1))
    return
  fi
  total="$(echo "$line" | sed -E 's/.*out of ([0-9]+).*/\1/')"
  bad="$(echo "$line" | sed -E 's/.*, ([0-9]+) tests? failed.*/\1/')"
  passed=$((passed + total - bad))
  failed=$((failed + bad))
}

for target in x86_64 aarch64 armhf x86_64-asan x86_64-tsan; do
  echo "== $target"
  "$root/scripts/build.sh" "$target"
  ctest --test-dir "$root/build/$target" --output-on-failure -j "$(nproc)" 2>&1 | tee "$log" || true
  count_ctest
done
echo "== packages"
# The Debian packages and archives of the three targets; the amd64 package is installed on this machine,
# found and loaded by the host from where it lies, and removed again.
if "$root/scripts/package.sh" && "$root/tests/package/run-package-test.sh" \
     "$root/build/packages/veltrane-$(cat "$root/VERSION")-amd64.deb"; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi
echo "== fuzz"
if "$root/scripts/fuzz.sh" "${FUZZ_SECONDS:-60}"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
echo "== soak"
if "$root/build/x86_64/tools/soak/veltrane_soak" --seconds "${SOAK_SECONDS:-3600}"; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi
echo
echo "tests: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
