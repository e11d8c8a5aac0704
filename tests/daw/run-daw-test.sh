#!/usr/bin/env bash
# Loads veltrane.so into a real host session, headless: scans it, builds a session with the plug-in on a
# stereo bus, runs audio through it, saves the session and reloads it in a fresh host process.
# Usage: tests/daw/run-daw-test.sh <path/to/veltrane.so> [host-lua-tool]
# Prints one closing line, "daw_session: passed" or "daw_session: FAILED (<reason>)", and exits 0 or 1.
# Everything happens in a temporary home, so no user configuration or plug-in cache is read or written.
set -uo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
library="${1:-}"
lua_tool="${2:-$(command -v ardour7-lua || true)}"
scanner=""
for candidate in /usr/lib/ardour7/ardour-vst-scanner /usr/lib/ardour7/ardour7-vst-scanner; do
  [ -x "$candidate" ] && { scanner="$candidate"; break; }
done

fail() { echo "daw_session: FAILED ($*)"; exit 1; }
[ -f "$library" ] || fail "no plug-in library given or found: '$library'"
[ -n "$lua_tool" ] && [ -x "$lua_tool" ] || fail "host Lua session tool not found"
[ -n "$scanner" ] || fail "host plug-in scanner not found"

work="$(mktemp -d "${TMPDIR:-/tmp}/veltrane-daw.XXXXXX")"
[ -n "${KEEP_DAW_TEST:-}" ] || trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
export XDG_DATA_HOME="$work/home/.local/share" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_CONFIG_HOME/ardour7/scripts" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" "$work/vst"
chmod 700 "$XDG_RUNTIME_DIR"
cp "$here"/scripts/*.lua "$XDG_CONFIG_HOME/ardour7/scripts/"

# The host trusts its scan cache only while the library is older than the cache entry, and a fresh
# build may carry the current second; so the copy is dated a few seconds back before scanning.
cp "$library" "$work/vst/veltrane.so"
touch -d '-5 seconds' "$work/vst/veltrane.so"
export LXVST_PATH="$work/vst"
log="$work/log"
LD_LIBRARY_PATH="/usr/lib/ardour7${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
  timeout 60 "$scanner" -f "$work/vst/veltrane.so" > "$log.scan" 2>&1 \
  || { cat "$log.scan"; fail "the host's plug-in scanner rejected the library"; }

session="$work/session"
values="$work/values.txt"
run_host() {  # mode session-dir
  local out="$log.$1.$(basename "$2")"
  echo "== $1 $(basename "$2")"
  timeout 60 "$lua_tool" "$here/session_test.lua" "$1" "$2" veltrane-test "$values" > "$out" 2>&1
  local rc=$?
  grep -v '^Butler drops pool trash$' "$out"
  [ $rc -eq 0 ] && tail -n 1 "$out" | grep -qx "DAW-CHECK-OK $1"
}

run_host create "$session" || fail "checks in the created session failed"

# The plug-in's state must travel as its own chunk in the session file.
chunk="$(sed -n 's:.*<chunk[^>]*>\([^<]*\)</chunk>.*:\1:p' "$session/veltrane-test.ardour" | head -n 1)"
[ -n "$chunk" ] || fail "the saved session holds no plug-in state chunk"
[ "$(printf '%s' "$chunk" | base64 -d 2>/dev/null | head -c 4)" = "ZYKP" ] \
  || fail "the chunk in the saved session is not a Veltrane state chunk"
echo "session file: state chunk of ${#chunk} base64 characters"

run_host reload "$session" || fail "checks in the reloaded session failed"

# The host also keeps every parameter as its own control value, which would hide a chunk that fails to
# restore. A copy of the session without those values can only get them back from the chunk.
cp -r "$session" "$work/chunk-only"
sed -i '/<Processor id="[0-9]*" name="Veltrane"/,/<\/Processor>/{/<Controllable /d}' \
  "$work/chunk-only/veltrane-test.ardour"
grep -q '<Controllable name="Decay"' "$work/chunk-only/veltrane-test.ardour" \
  && fail "could not strip the host's own parameter values from the session copy"
run_host reload "$work/chunk-only" || fail "the state chunk alone did not restore the session"
echo "daw_session: passed"
