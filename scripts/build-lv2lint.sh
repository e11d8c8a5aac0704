#!/usr/bin/env bash
# Builds lv2lint (the LV2 plug-in checker, not packaged in Debian 12) from its source beside the
# repository (../shared/tools/lv2lint, or LV2LINT_SOURCE) into build/lv2lint, out of its source tree.
# Prints the build folder; does nothing more when it is built already.
# Needs meson, ninja-build, pkg-config, liblilv-dev and lv2-dev (scripts/install-deps.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source_dir="${LV2LINT_SOURCE:-}"
if [ -z "$source_dir" ]; then
  # Beside the repository, or in the workplace's shared tools when the repository is a clone elsewhere.
  for candidate in "$root/../shared/tools/lv2lint" /work/shared/tools/lv2lint; do
    [ -f "$candidate/meson.build" ] && { source_dir="$candidate"; break; }
  done
fi
build_dir="$root/build/lv2lint"
[ -f "$source_dir/meson.build" ] || { echo "build-lv2lint: no lv2lint source in $source_dir" >&2; exit 1; }
if [ ! -f "$build_dir/build.ninja" ]; then
  meson setup "$build_dir" "$source_dir" > "$build_dir.setup.log" 2>&1 \
    || { cat "$build_dir.setup.log" >&2; exit 1; }
fi
ninja -C "$build_dir" > "$build_dir.build.log" 2>&1 || { cat "$build_dir.build.log" >&2; exit 1; }
[ -x "$build_dir/lv2lint.bin" ] && [ -f "$build_dir/lv2lint.so" ] || { echo "build-lv2lint: no lv2lint built" >&2; exit 1; }
echo "$build_dir"
