#!/usr/bin/env bash
# Installs the Debian package on this machine, shows that the host finds and loads both plug-ins from
# where the package put them with no search path set (a headless Ardour session each, as in tests/daw)
# and that lv2ls lists the bundle, then removes the package and checks that nothing is left.
# Usage: tests/package/run-package-test.sh <veltrane-VERSION-ARCH.deb>   (as root, or with sudo)
# Prints one closing line, "package: passed" or "package: FAILED (<reason>)".
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
deb="${1:-}"
fail() { echo "package: FAILED ($*)"; exit 1; }
[ -f "$deb" ] || fail "no package given or found: '$deb'"
sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
files=(/usr/lib/lxvst/veltrane.so /usr/lib/lv2/veltrane.lv2/manifest.ttl /usr/lib/lv2/veltrane.lv2/veltrane_lv2.so
       /usr/share/doc/veltrane/copyright)
if dpkg-query -W -f='${Status}' veltrane 2>/dev/null | grep -q "install ok installed"; then
  fail "a veltrane package is installed already; remove it first (dpkg -r veltrane)"
fi
$sudo_cmd dpkg -i "$deb" > /dev/null || fail "dpkg -i refused the package"
trap '$sudo_cmd dpkg -r veltrane > /dev/null 2>&1' EXIT
for f in "${files[@]}"; do [ -f "$f" ] || fail "the package did not install $f"; done

unset LV2_PATH
lv2ls | grep -qx "urn:quillmark:veltrane" || fail "lv2ls does not list urn:quillmark:veltrane"
echo "lv2ls: urn:quillmark:veltrane"
VELTRANE_INSTALLED=1 "$here/../daw/run-daw-test.sh" /usr/lib/lxvst/veltrane.so | tail -n 1 | grep -q ': passed$' \
  || fail "the host did not find and load the installed VST plug-in"
echo "host: loaded /usr/lib/lxvst/veltrane.so without a search path"
VELTRANE_INSTALLED=1 "$here/../daw/run-daw-test.sh" /usr/lib/lv2/veltrane.lv2 | tail -n 1 | grep -q ': passed$' \
  || fail "the host did not find and load the installed LV2 bundle"
echo "host: loaded urn:quillmark:veltrane without a search path"

trap - EXIT
$sudo_cmd dpkg -r veltrane > /dev/null || fail "dpkg -r failed"
for f in "${files[@]}" /usr/lib/lv2/veltrane.lv2; do [ ! -e "$f" ] || fail "$f is left after removal"; done
echo "package: passed"
