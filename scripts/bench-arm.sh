#!/usr/bin/env bash
# Work per stereo sample on the targets users run: executed instructions per stereo sample of every
# algorithm and quality and of the plug-in asleep, on aarch64 and armhf (under qemu-user, counted by the
# QEMU plugin in tools/insncount) and on x86_64 (callgrind), beside Dragonfly Hall, Debian's build for the
# same target. Each figure is the count of `vsthost bench ... --seconds 3 --rounds 1` minus the count with
# `--seconds 1`, divided by the 96000 extra samples (48 kHz, blocks of 256, noise input): start-up and
# set-up cancel. Prints one markdown table per target; with all three targets (the default) it also
# writes them to docs/work-per-sample.md and the summary between the markers in README.md, so that
# both show the figures of one run.
# Usage: scripts/bench-arm.sh [aarch64|armhf|x86_64]...   (default: all three)
# The ARM peers come from Debian's arm64/armhf packages, unpacked (not installed) by
# scripts/fetch-arm-peers.sh into build/arm-peers on first use (adds the foreign architectures to dpkg
# only for the download; run as root).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
targets=("$@")
record=0
if [ ${#targets[@]} -eq 0 ]; then
  targets=(aarch64 armhf x86_64)
  record=1
fi
tables="$(mktemp)"
summary="$(mktemp)"
trap 'rm -f "$tables" "$summary"' EXIT
work="$root/build/insncount"
peers="$root/build/arm-peers"
mkdir -p "$work"
plugin_so="$work/insncount.so"
if [ ! -f "$plugin_so" ] || [ "$root/tools/insncount/insncount.c" -nt "$plugin_so" ]; then
  gcc -O2 -shared -fPIC -fvisibility=hidden -o "$plugin_so" "$root/tools/insncount/insncount.c"
fi

algorithms=("Concert Hall" "Scoring Stage" "Vocal Chamber" "Studio Room" "Studio Plate")

# count TARGET LIBPATH SECONDS ARGS... -> executed instructions of one bench run
count() {
  local target=$1 libpath=$2 seconds=$3
  shift 3
  local out="$work/count.$$"
  local host="$root/build/$target/tools/vsthost/vsthost"
  case "$target" in
    aarch64)
      qemu-aarch64 -L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH="$libpath" -plugin "$plugin_so,out=$out" \
        "$host" bench "$@" --seconds "$seconds" --rounds 1 > /dev/null
      awk '/^insns/ { print $2 }' "$out" ;;
    armhf)
      qemu-arm -L /usr/arm-linux-gnueabihf -E LD_LIBRARY_PATH="$libpath" -plugin "$plugin_so,out=$out" \
        "$host" bench "$@" --seconds "$seconds" --rounds 1 > /dev/null
      awk '/^insns/ { print $2 }' "$out" ;;
    x86_64)
      valgrind --tool=callgrind --callgrind-out-file=/dev/null "$host" bench "$@" --seconds "$seconds" \
        --rounds 1 2>&1 > /dev/null | awk '/Collected :/ { print $NF }' ;;
  esac
  rm -f "$out"
}

# per_sample TARGET LIBPATH ARGS... -> instructions per stereo sample
per_sample() {
  local target=$1 libpath=$2
  shift 2
  local one three
  one=$(count "$target" "$libpath" 1 "$@")
  three=$(count "$target" "$libpath" 3 "$@")
  awk -v a="$one" -v b="$three" 'BEGIN { printf "%.0f", (b - a) / 96000 }'
}

for target in "${targets[@]}"; do
  case "$target" in
    aarch64) peer="$peers/sysroot-arm64/usr/lib/lxvst/DragonflyHallReverb-vst.so"
             libpath="$peers/sysroot-arm64/usr/lib/aarch64-linux-gnu" ;;
    armhf) peer="$peers/sysroot-armhf/usr/lib/lxvst/DragonflyHallReverb-vst.so"
           libpath="$peers/sysroot-armhf/usr/lib/arm-linux-gnueabihf" ;;
    x86_64) peer=/usr/lib/lxvst/DragonflyHallReverb-vst.so; libpath="" ;;
    *) echo "unknown target: $target (aarch64, armhf or x86_64)" >&2; exit 2 ;;
  esac
  "$root/scripts/build.sh" "$target" > /dev/null
  if [ "$target" != x86_64 ] && [ ! -f "$peer" ]; then
    "$root/scripts/fetch-arm-peers.sh" "$peers" > /dev/null
  fi
  if [ "$target" = x86_64 ] && ! command -v valgrind > /dev/null; then
    echo "== $target: valgrind is not installed (scripts/install-deps.sh installs it)" >&2
    continue
  fi
  so="$root/build/$target/veltrane.so"
  dragonfly=$(per_sample "$target" "$libpath" "$peer")
  {
    echo "### $target"
    echo
    echo "| algorithm | Eco | HD | Dragonfly Hall / HD |"
    echo "|---|---:|---:|---:|"
    for a in 0 1 2 3 4; do
      eco=$(per_sample "$target" "$libpath" "$so" --program "$a" --set quality=Eco)
      hd=$(per_sample "$target" "$libpath" "$so" --program "$a" --set quality=HD)
      ratio=$(awk -v d="$dragonfly" -v h="$hd" 'BEGIN { printf "%.2f", d / h }')
      echo "| ${algorithms[$a]} | $eco | $hd | $ratio |"
      if [ "$a" -eq 0 ]; then hall_eco=$eco; hall_hd=$hd; hall_ratio=$ratio; fi
    done
    asleep=$(per_sample "$target" "$libpath" "$so" --program 0 --silence --settle 5)
    echo "| asleep (Concert Hall HD after silence) | | $asleep | |"
    echo "| Dragonfly Hall (Debian's build, defaults) | | $dragonfly | |"
    echo
  } > "$tables.block"
  cat "$tables.block"
  cat "$tables.block" >> "$tables"
  rm -f "$tables.block"
  echo "| $target | $hall_hd | $hall_eco | $asleep | $dragonfly | **$hall_ratio×** |" >> "$summary"
done

if [ "$record" -eq 1 ]; then
  {
    echo "# Work per stereo sample on every target"
    echo
    echo "Written by \`scripts/bench-arm.sh\` (do not edit by hand): executed instructions per stereo sample,"
    echo "48 kHz, blocks of 256, noise input; the count of \`vsthost bench PLUGIN --seconds 3 --rounds 1\`"
    echo "minus the count with \`--seconds 1\`, divided by the 96000 extra samples. aarch64 and armhf under"
    echo "qemu-user with the counting plugin of \`tools/insncount\`, x86_64 with callgrind. Dragonfly Hall is"
    echo "Debian's build of that reverb for the same target, at its defaults."
    echo
    cat "$tables"
  } > "$root/docs/work-per-sample.md"
  {
    echo "| target | Concert Hall HD | Concert Hall Eco | asleep | Dragonfly Hall | Dragonfly Hall / Veltrane |"
    echo "|---|---:|---:|---:|---:|---:|"
    cat "$summary"
  } > "$summary.table"
  sed -i -e '/<!-- work per sample: begin -->/,/<!-- work per sample: end -->/{//!d}' \
      -e "/<!-- work per sample: begin -->/r $summary.table" "$root/README.md"
  rm -f "$summary.table"
  echo "written: docs/work-per-sample.md and the summary in README.md"
fi
