#!/usr/bin/env bash
# Checks the LV2 bundle with the format's own tools, as hosts will see it:
#   lv2_validate  the description against the installed LV2 vocabularies: no error;
#   lv2lint       the description, the library and its run(): no failure;
#   lv2info       every port and every preset listed;
#   lv2apply      renders, and its output equals the VST library's (vsthost render) bit for bit, for the
#                 defaults, for typed settings and for a preset's values;
#   lv2bench      runs.
# Usage: tests/lv2/run-lv2-checks.sh <veltrane.lv2> <vsthost> <veltrane.so>
# Prints one closing line, "lv2_checks: passed" or "lv2_checks: FAILED (<reason>)", and exits 0 or 1.
set -uo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
bundle="${1:-}"
vsthost="${2:-}"
vst="${3:-}"
uri="urn:quillmark:veltrane"

fail() { echo "lv2_checks: FAILED ($*)"; exit 1; }
[ -f "$bundle/manifest.ttl" ] || fail "no bundle given or found: '$bundle'"
[ -x "$vsthost" ] && [ -f "$vst" ] || fail "vsthost or the VST library not found"
for tool in lv2_validate lv2info lv2apply lv2bench; do
  command -v "$tool" > /dev/null || fail "$tool not installed (lv2-dev, lilv-utils)"
done

work="$(mktemp -d "${TMPDIR:-/tmp}/veltrane-lv2.XXXXXX")"
trap 'rm -rf "$work"' EXIT
# Only our bundle and the installed LV2 vocabularies: nothing else the build folder holds looks like one.
mkdir -p "$work/lv2"
cp -r "$bundle" "$work/lv2/veltrane.lv2"
export LV2_PATH="$work/lv2:/usr/lib/lv2"
staged="$work/lv2/veltrane.lv2"

echo "== lv2_validate"
lv2_validate "$staged"/*.ttl > "$work/validate" 2>&1
grep -v '^Skipping file' "$work/validate"
grep -q '^Found 0 errors' "$work/validate" || fail "lv2_validate reports errors"

echo "== lv2lint"
lint_dir="$("$root/scripts/build-lv2lint.sh")" || fail "lv2lint could not be built"
LD_PRELOAD="$lint_dir/lv2lint.so" "$lint_dir/lv2lint.bin" -M nopack "$uri" > "$work/lint" 2>&1
lint_rc=$?
cat "$work/lint"
[ $lint_rc -eq 0 ] || fail "lv2lint reports a failure"

echo "== lv2info"
lv2info "$uri" > "$work/info" 2>&1 || { cat "$work/info"; fail "lv2info does not know $uri"; }
ports="$(grep -c 'lv2:index' "$staged/veltrane.ttl")"
listed="$(grep -cE '^[[:space:]]+Port [0-9]+:$' "$work/info")"
echo "ports: $listed listed of $ports described"
[ "$listed" -eq "$ports" ] && [ "$ports" -gt 0 ] || fail "lv2info lists $listed ports, the plug-in has $ports"
presets=0
while IFS= read -r label; do
  presets=$((presets + 1))
  grep -qxF "$(printf '\t         %s' "$label")" "$work/info" || fail "lv2info does not list the preset \"$label\""
done < <(sed -n 's/^    rdfs:label "\(.*\)" ;$/\1/p' "$staged/manifest.ttl")
echo "presets: $presets listed"
[ "$presets" -eq 8 ] || fail "the manifest lists $presets presets, not 8"

echo "== lv2apply beside vsthost render"
"$vsthost" generate "$work/in.wav" --rate 48000 --length 2 > /dev/null || fail "no test signal"
# lv2apply runs the plug-in one frame at a time, so the VST render does the same.
compare() {  # name, vsthost settings..., --, lv2apply settings...
  local name="$1" vst_args=() lv2_args=()
  shift
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do vst_args+=("$1"); shift; done
  shift
  lv2_args=("$@")
  "$vsthost" render "$vst" "$work/in.wav" "$work/vst-$name.wav" --block 1 --tail-limit 0 "${vst_args[@]}" \
    > /dev/null || fail "vsthost render failed ($name)"
  lv2apply -i "$work/in.wav" -o "$work/lv2-$name.wav" "${lv2_args[@]}" "$uri" || fail "lv2apply failed ($name)"
  echo -n "$name: "
  "$vsthost" compare "$work/lv2-$name.wav" "$work/vst-$name.wav" || fail "LV2 and VST output differ ($name)"
}
compare defaults --
compare settings algorithm="Studio Room" quality=Eco decay=6.5 mix=100 predelay=40 -- \
  -c algorithm 3 -c quality 0 -c decay 6.5 -c mix 100 -c predelay 40
preset_values=()
while read -r symbol value; do preset_values+=(-c "$symbol" "$value"); done < <(
  sed -n '/rdfs:label "Cathedral"/,/ \.$/s/.*lv2:symbol "\([a-z]*\)" ; pset:value \([-0-9.e+]*\) \].*/\1 \2/p' \
    "$staged/presets.ttl")
[ ${#preset_values[@]} -gt 0 ] || fail "no values of the preset \"Cathedral\" found"
compare cathedral --program Cathedral -- "${preset_values[@]}"

echo "== lv2bench"
lv2bench -b 256 -n 96000 "$uri" > "$work/bench" 2>&1 || { cat "$work/bench"; fail "lv2bench failed"; }
grep -q "$uri" "$work/bench" || fail "lv2bench did not run the plug-in"
cat "$work/bench"
echo "lv2_checks: passed"
