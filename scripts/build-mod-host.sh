#!/usr/bin/env bash
# Builds mod-host (the LV2 host of MOD units, not packaged in Debian 12) from its source beside the
# repository (../shared/tools/mod-host, or MOD_HOST_SOURCE) into build/mod-host, out of its source
# tree: the source is copied there and built; its command socket is made to listen on the loopback
# address only (by default it listens on every address of the machine).
# Prints the path of the built program; does nothing more when it is built already.
# Needs make, libjack-jackd2-dev, liblilv-dev, libreadline-dev, libfftw3-dev and pkg-config
# (scripts/install-deps.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source_dir="${MOD_HOST_SOURCE:-}"
if [ -z "$source_dir" ]; then
  for candidate in "$root/../shared/tools/mod-host" /work/shared/tools/mod-host; do
    [ -f "$candidate/src/mod-host.c" ] && { source_dir="$candidate"; break; }
  done
fi
[ -f "$source_dir/src/mod-host.c" ] || { echo "build-mod-host: no mod-host source in '$source_dir'" >&2; exit 1; }
build_dir="$root/build/mod-host"
mkdir -p "$root/build"
# Two test runs at once build it once: the second waits for the first.
exec 9> "$root/build/mod-host.lock"
flock 9
if [ ! -x "$build_dir/mod-host" ]; then
  rm -rf "$build_dir" "$build_dir.partial"
  cp -r "$source_dir" "$build_dir.partial"
  sed -i 's/htonl(INADDR_ANY);/htonl(INADDR_LOOPBACK);/' "$build_dir.partial/src/socket.c"
  grep -q 'htonl(INADDR_LOOPBACK);' "$build_dir.partial/src/socket.c" \
    || { echo "build-mod-host: the socket's address was not found in src/socket.c" >&2; exit 1; }
  make -C "$build_dir.partial" -j4 > "$root/build/mod-host.build.log" 2>&1 \
    || { cat "$root/build/mod-host.build.log" >&2; exit 1; }
  [ -x "$build_dir.partial/mod-host" ] || { echo "build-mod-host: no mod-host built" >&2; exit 1; }
  mv "$build_dir.partial" "$build_dir"
fi
echo "$build_dir/mod-host"
