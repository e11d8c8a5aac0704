#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need (Debian 12). Run as root or
# with sudo available; does nothing when everything is present.
set -euo pipefail
packages=(
  cmake ninja-build g++ binutils pkg-config
  googletest libbenchmark-dev
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user
  dragonfly-reverb-vst iem-plugin-suite-vst
  libsndfile1-dev gnuplot-nox valgrind
  clang libclang-rt-14-dev
  ardour  # the host of the headless session test (tests/daw)
  lv2-dev lilv-utils sordi  # the LV2 headers, and lv2_validate, lv2info, lv2apply, lv2bench
  meson liblilv-dev  # to build lv2lint (scripts/build-lv2lint.sh)
  make jackd2 libjack-jackd2-dev libreadline-dev libfftw3-dev  # mod-host and its JACK server (tests/lv2/modhost)
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "Installing: ${missing[*]}"
sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo_cmd apt-get update -q
$sudo_cmd apt-get install -y -q --no-install-recommends "${missing[@]}"
