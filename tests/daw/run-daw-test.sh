#!/usr/bin/env bash
# Loads Veltrane into a real host session, headless: the VST library (scanned first) or the LV2 bundle
# (found by its URI), builds a session with the plug-in on a stereo bus, runs audio through it, saves
# the session and reloads it in a fresh host process.
# Usage: tests/daw/run-daw-test.sh <path/to/veltrane.so | path/to/veltrane.lv2> [host-lua-tool]
# Prints one closing line, "<name>: passed" or "<name>: FAILED (<reason>)" with the name daw_session or
# daw_session_lv2, and exits 0 or 1.
# Everything happens in a temporary home, so no user configuration or plug-in cache is read or written.
# With VELTRANE_INSTALLED=1 the plug-in is used where it lies (installed in a folder the host searches
# by itself) and no search path is set: the test then shows that the host finds it unaided.
set -uo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
library="${1:-}"
lua_tool="${2:-$(command -v ardour7-lua || true)}"
scanner=""
for candidate in /usr/lib/ardour7/ardour-vst-scanner /usr/lib/ardour7/ardour7-vst-scanner; do
  [ -x "$candidate" ] && { scanner="$candidate"; break; }
done

format=vst
name=daw_session
if [ -d "$library" ] && [ -f "$library/manifest.ttl" ]; then
  format=lv2
  name=daw_session_lv2
fi
fail() { echo "$name: FAILED ($*)"; exit 1; }
[ -e "$library" ] || fail "no plug-in library or bundle given or found: '$library'"
[ -n "$lua_tool" ] && [ -x "$lua_tool" ] || fail "host Lua session tool not found"
[ "$format" = lv2 ] || [ -n "$scanner" ] || fail "host plug-in scanner not found"

work="$(mktemp -d "${TMPDIR:-/tmp}/veltrane-daw.XXXXXX")"
[ -n "${KEEP_DAW_TEST:-}" ] || trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
export XDG_DATA_HOME="$work/home/.local/share" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_CONFIG_HOME/ardour7/scripts" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" "$work/vst"
chmod 700 "$XDG_RUNTIME_DIR"
cp "$here"/scripts/*.lua "$XDG_CONFIG_HOME/ardour7/scripts/"

installed="${VELTRANE_INSTALLED:-0}"
[ "$installed" = 1 ] && name="${name}_installed"
unset LXVST_PATH VST_PATH LV2_PATH
if [ "$format" = vst ]; then
  # The host trusts its scan cache only while the library is older than the cache entry, and a fresh
  # build may carry the current second; so the copy is dated a few seconds back before scanning.
  scanned="$library"
  if [ "$installed" != 1 ]; then
    cp "$library" "$work/vst/veltrane.so"
    touch -d '-5 seconds' "$work/vst/veltrane.so"
    export LXVST_PATH="$work/vst"
    scanned="$work/vst/veltrane.so"
  fi
  log="$work/log"
  LD_LIBRARY_PATH="/usr/lib/ardour7${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
    timeout 60 "$scanner" -f "$scanned" > "$log.scan" 2>&1 \
    || { cat "$log.scan"; fail "the host's plug-in scanner rejected the library"; }
elif [ "$installed" = 1 ]; then
  log="$work/log"
else
  # LV2 needs no scan: the host reads the bundles on its path. Only ours is added to the system's.
  mkdir -p "$work/lv2"
  cp -r "$library" "$work/lv2/veltrane.lv2"
  export LV2_PATH="$work/lv2:/usr/lib/lv2"
  log="$work/log"
fi

session="$work/session"
values="$work/values.txt"
run_host() {  # mode session-dir [sound-only]
  local out="$log.$1.$(basename "$2")"
  echo "== $1 $(basename "$2")"
  timeout 60 "$lua_tool" "$here/session_test.lua" "$1" "$2" veltrane-test "$values" "$format" ${3:-} > "$out" 2>&1
  local rc=$?
  grep -v '^Butler drops pool trash$' "$out"
  [ $rc -eq 0 ] && tail -n 1 "$out" | grep -qx "DAW-CHECK-OK $1"
}

run_host create "$session" || fail "checks in the created session failed"

# The plug-in's state must travel as its own chunk: in the session file (VST) or in the state the host
# keeps beside it (LV2, base64 in the state's Turtle file).
if [ "$format" = vst ]; then
  chunk="$(sed -n 's:.*<chunk[^>]*>\([^<]*\)</chunk>.*:\1:p' "$session/veltrane-test.ardour" | head -n 1)"
else
  state_file="$(grep -rl 'urn:quillmark:veltrane:state' "$session/plugins" 2>/dev/null | head -n 1)"
  [ -n "$state_file" ] || fail "the saved session holds no plug-in state"
  chunk="$(tr -d '\n\t ' < "$state_file" | sed -n 's:.*<urn\:quillmark\:veltrane\:state>"*\([A-Za-z0-9+/=]*\)".*:\1:p')"
fi
[ -n "$chunk" ] || fail "the saved session holds no plug-in state chunk"
[ "$(printf '%s' "$chunk" | base64 -d 2>/dev/null | head -c 4)" = "ZYKP" ] \
  || fail "the chunk in the saved session is not a Veltrane state chunk"
echo "session: state chunk of ${#chunk} base64 characters"

run_host reload "$session" || fail "checks in the reloaded session failed"

# The host also keeps every parameter as its own control value, which would hide a chunk that fails to
# restore. A copy of the session without those values can only get them back from the chunk.
cp -r "$session" "$work/chunk-only"
if [ "$format" = vst ]; then
  sed -i '/<Processor id="[0-9]*" name="Veltrane"/,/<\/Processor>/{/<Controllable /d}' \
    "$work/chunk-only/veltrane-test.ardour"
  grep -q '<Controllable name="Decay"' "$work/chunk-only/veltrane-test.ardour" \
    && fail "could not strip the host's own parameter values from the session copy"
  run_host reload "$work/chunk-only" || fail "the state chunk alone did not restore the session"
else
  # An LV2 host keeps the port values in the session file (the saved state holds the chunk alone).
  # Without them it shows the ports' defaults, which the plug-in takes as agreeing with the state it
  # restored; so here the chunk is checked by the sound it brings back.
  sed -i '/<Processor id="[0-9]*" name="Veltrane"/,/<\/Processor>/{/<Controllable /d;/<Port /d}' \
    "$work/chunk-only/veltrane-test.ardour"
  grep -q '<Port symbol="decay"' "$work/chunk-only/veltrane-test.ardour" \
    && fail "could not strip the host's own port values from the session copy"
  grep -q 'pset:value\|lv2:port' "$state_file" && fail "the saved state holds port values of its own"
  run_host reload "$work/chunk-only" sound-only || fail "the state chunk alone did not restore the sound"
fi
echo "$name: passed"
