#!/usr/bin/env bash
# Builds the packages for one target or all three into build/packages: a Debian package (installs into
# /usr/lib/lxvst and /usr/lib/lv2) and a .tar.gz with the same files and an install note, each with its
# SHA-256 sum. Usage: scripts/package.sh [x86_64|aarch64|armhf]...   (default: all three)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(x86_64 aarch64 armhf)
mkdir -p "$root/build/packages"
for target in "${targets[@]}"; do
  "$root/scripts/build.sh" "$target" > /dev/null
  (cd "$root/build/$target" && cpack -B "$root/build/packages" > /dev/null)
done
rm -rf "$root/build/packages/_CPack_Packages"
ls "$root/build/packages"/*.deb "$root/build/packages"/*.tar.gz
