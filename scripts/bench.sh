#!/usr/bin/env bash
# Builds Veltrane with the benchmarks (into build/bench) and prints one table: the kernel time per
# stereo sample of the plain and the fast kernel for every algorithm and quality, the memory one engine
# allocates per rate, and the real-time factor of every factory program beside some packaged reverbs,
# all measured in this run at 48 kHz with blocks of 256 samples; at the end, factory program 0 paired
# round by round with each packaged reverb found.
# Usage: scripts/bench.sh [seconds per host round, default 5] [paired rounds, default 21]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-5}"
pair_rounds="${2:-21}"
dir="$root/build/bench"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTRANE_BENCHMARKS=ON -DVELTRANE_TESTS=OFF > /dev/null
ninja -C "$dir" -j 2 kernel_bench vsthost veltrane > /dev/null

echo "== Kernel: ns per stereo sample at 48 kHz (best of 5 repetitions)"
"$dir/bench/kernel_bench" --benchmark_filter='^(plain|fast)/' --benchmark_repetitions=5 \
    --benchmark_min_time=0.2 --benchmark_format=csv 2> /dev/null |
  awk -F, '
    /^"(plain|fast)\// && $1 !~ /_(mean|median|stddev|cv)"/ {
      name = $1; gsub(/"/, "", name); split(name, p, "/"); key = p[2] "/" p[3]; ns = $NF * 1e9
      if (!(key in order)) { order[key] = ++n; keys[n] = key }
      if (!((p[1], key) in best) || ns < best[p[1], key]) best[p[1], key] = ns
    }
    END {
      printf "%-16s %-4s %10s %10s %9s\n", "algorithm", "", "plain", "fast", "speed-up"
      for (i = 1; i <= n; ++i) {
        split(keys[i], q, "/"); pl = best["plain", keys[i]]; fa = best["fast", keys[i]]
        printf "%-16s %-4s %10.1f %10.1f %8.2fx\n", q[1], q[2], pl, fa, pl / fa
      }
    }'

echo
echo "== Memory of one engine (ring capacities and the engine record)"
"$dir/bench/kernel_bench" --benchmark_filter='^memory/' --benchmark_format=csv 2> /dev/null |
  awk -F, '/^"memory\// { name = $1; gsub(/"/, "", name); split(name, p, "/"); printf "  %6d Hz: %8.1f KiB\n", p[2], $NF }'

echo
echo "== Host: seconds of audio per CPU second (processReplacing only, 3 rounds of ${seconds} s)"
host="$dir/tools/vsthost/vsthost"
for program in 0 1 2 3 4 5 6 7; do
  "$host" bench "$dir/veltrane.so" --program "$program" --seconds "$seconds"
done
"$host" bench "$dir/veltrane.so" --program 0 --seconds "$seconds" --silence
for peer in /usr/lib/lxvst/DragonflyHallReverb-vst.so /usr/lib/lxvst/DragonflyPlateReverb-vst.so; do
  [ -f "$peer" ] && "$host" bench "$peer" --seconds "$seconds"
done
fdn=/usr/lib/x86_64-linux-gnu/iem-plugin-suite/vst/libFdnReverb.so
[ -f "$fdn" ] && "$host" bench "$fdn" --seconds "$seconds" --feed 2

# Separate runs drift with the machine's speed; here each peer runs in the same process as Concert
# Hall, one second after each second of it, and the ratio is taken round by round. Each peer gets a
# process of its own: with the 64-channel FdnReverb in the same process, Concert Hall's rounds ran 10
# to 15 % slower, even those that did not follow it directly.
echo
echo "== Host, paired: Concert Hall against each peer (${pair_rounds} rounds of 1 s, interleaved)"
for peer in /usr/lib/lxvst/DragonflyHallReverb-vst.so /usr/lib/lxvst/DragonflyPlateReverb-vst.so "$fdn"; do
  [ -f "$peer" ] && "$host" bench "$dir/veltrane.so" --program 0 --seconds 1 --rounds "$pair_rounds" --feed 2 \
      --against "$peer"
done
exit 0
