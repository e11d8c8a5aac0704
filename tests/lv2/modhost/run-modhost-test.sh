#!/usr/bin/env bash
# The LV2 bundle in mod-host (the host of MOD units), built from its source beside the repository
# (scripts/build-mod-host.sh), against a JACK server of its own with the dummy backend, driven and
# recorded by modhost_check (tests/lv2/modhost/ModHostCheck.cpp, which lists what it checks).
# Usage: tests/lv2/modhost/run-modhost-test.sh <veltrane.lv2> <modhost_check>
# Prints one closing line, "lv2_modhost: passed" or "lv2_modhost: FAILED (<reason>)", and exits 0 or 1.
# The server and the host get names and ports of their own, so several runs at once do not meet; both
# are ended on every way out, and neither outlives the test by more than its time limit.
set -uo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
bundle="${1:-}"
check="${2:-}"
uri="urn:quillmark:veltrane"
limit=150  # seconds any server may live

fail() { echo "lv2_modhost: FAILED ($*)"; exit 1; }
[ -f "$bundle/manifest.ttl" ] || fail "no bundle given or found: '$bundle'"
[ -x "$check" ] || fail "modhost_check not found: '$check'"
command -v jackd > /dev/null || fail "jackd not installed (jackd2)"

work="$(mktemp -d "${TMPDIR:-/tmp}/veltrane-modhost.XXXXXX")"
jack_pid=""
host_pid=""
cleanup() {
  for pid in $host_pid $jack_pid; do
    kill "$pid" 2> /dev/null && wait "$pid" 2> /dev/null
  done
  # What a server ended the hard way leaves behind; the names hold this run's server name.
  if [ -n "${JACK_DEFAULT_SERVER:-}" ]; then
    rm -f /dev/shm/jack_sem.*_"$JACK_DEFAULT_SERVER"_* /dev/shm/jack_"$JACK_DEFAULT_SERVER"_*
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

mod_host="$("$root/scripts/build-mod-host.sh")" || fail "mod-host could not be built"

# Only our bundle and the installed LV2 vocabularies; the host's own files go to the temporary home.
mkdir -p "$work/lv2" "$work/home"
cp -r "$bundle" "$work/lv2/veltrane.lv2"
export LV2_PATH="$work/lv2:/usr/lib/lv2" HOME="$work/home" JACK_NO_START_SERVER=1
export JACK_DEFAULT_SERVER="veltrane-$$-$RANDOM"

timeout --kill-after=5 "$limit" jackd -n "$JACK_DEFAULT_SERVER" --no-realtime --sync --timeout 500 -d dummy -r 48000 -p 128 \
  > "$work/jackd.log" 2>&1 &
jack_pid=$!
timeout 20 "$check" wait-jack || { cat "$work/jackd.log"; fail "the JACK server did not start"; }

# A free pair of ports: one nothing answers on, and the host must say it is ready on it (it cannot
# listen where another program does).
in_use() { (exec 3<> "/dev/tcp/127.0.0.1/$1") 2> /dev/null; }
ready=0
for attempt in 1 2 3 4 5 6 7 8; do
  port=$((20000 + (RANDOM % 20000) * 2))
  in_use "$port" || in_use $((port + 1)) && continue
  timeout --kill-after=5 "$limit" stdbuf -oL "$mod_host" -n -p "$port" -f $((port + 1)) > "$work/mod-host.log" 2>&1 &
  host_pid=$!
  for _ in $(seq 100); do
    grep -q 'mod-host ready' "$work/mod-host.log" && { ready=1; break; }
    kill -0 "$host_pid" 2> /dev/null || break
    sleep 0.1
  done
  [ "$ready" = 1 ] && break
  kill "$host_pid" 2> /dev/null && wait "$host_pid" 2> /dev/null
  host_pid=""
done
[ "$ready" = 1 ] || { cat "$work/mod-host.log"; fail "mod-host did not start"; }

timeout 120 "$check" run "$port" $((port + 1)) "$uri" "$work/state" > "$work/check.log" 2>&1
status=$?
cat "$work/check.log"
if [ $status -ne 0 ]; then
  echo "-- mod-host said:"
  tail -20 "$work/mod-host.log"
  echo "-- the JACK server said:"
  tail -20 "$work/jackd.log"
  grep -q '^lv2_modhost: ' "$work/check.log" || fail "modhost_check ended with status $status"
  exit 1
fi
exit 0
