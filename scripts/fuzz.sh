#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer) into build/fuzz,
# replays the committed corpus fuzz/corpus/<target>/ (seeds and every crash found so far) and then
# fuzzes each target for a bounded time. New inputs go to build/fuzz/corpus/<target>/, crash inputs to
# build/fuzz/crashes/; copy a fixed crash input into fuzz/corpus/<target>/ as its regression case, and
# new inputs that reach new code with
#   build/fuzz/fuzz_<target> -merge=1 -use_counters=0 -use_value_profile=0 fuzz/corpus/<target> build/fuzz/corpus/<target>
# Usage: scripts/fuzz.sh [seconds per target, default 60] [target...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(chunk_loader text_entry dispatcher)
dir="$root/build/fuzz"
CXX=clang++ cmake -S "$root/fuzz" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
if ! ninja -C "$dir" -j "$(nproc)" > "$dir/build.log" 2>&1; then
  tail -n 40 "$dir/build.log"
  echo "fuzz: the fuzz targets do not build"
  exit 1
fi
mkdir -p "$dir/crashes"
status=0
for target in "${targets[@]}"; do
  corpus="$dir/corpus/$target"
  mkdir -p "$corpus"
  log="$dir/$target.log"
  echo "== fuzz $target: corpus replay, then ${seconds} s"
  if ! "$dir/fuzz_$target" -runs=0 -artifact_prefix="$dir/crashes/$target-" "$root/fuzz/corpus/$target" > "$log.replay" 2>&1; then
    tail -n 40 "$log.replay"; status=1; continue
  fi
  # A state chunk of every parameter is about 500 bytes; longer inputs only slow the loader's cases.
  limit=()
  [ "$target" = chunk_loader ] && limit=(-max_len=1024)
  if ! "$dir/fuzz_$target" -max_total_time="$seconds" "${limit[@]}" -print_final_stats=1 -rss_limit_mb=4096 -timeout=20 \
       -artifact_prefix="$dir/crashes/$target-" "$corpus" "$root/fuzz/corpus/$target" > "$log" 2>&1; then
    tail -n 60 "$log"; status=1; continue
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "   $runs executions, no crash; corpus $(ls "$corpus" | wc -l) new + $(ls "$root/fuzz/corpus/$target" | wc -l) committed"
done
exit $status
