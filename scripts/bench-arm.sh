#!/usr/bin/env bash
# Work per stereo sample on the targets users run: executed instructions per stereo sample of every
# algorithm and quality and of the plug-in asleep, on aarch64 and armhf (under qemu-user, counted by the
# QEMU plugin in tools/insncount) and on x86_64 (callgrind), beside Dragonfly Hall, Debian's build for the
# same target. Each figure is the count of `vsthost bench ... --seconds 3 --rounds 1` minus the count with
# `--seconds 1`, divided by the 96000 extra samples (48 kHz, blocks of 256, noise input): start-up and
# set-up cancel. Then the same with controls moving as a host's automation moves them (`--automate`: a
# new value before every block, a triangle sweep over the control's whole range, 8 s per period) for
# Concert Hall HD and for Dragonfly Hall with its comparable controls; these counts are taken over one
# whole period (`--seconds 9` minus `--seconds 1`, over 384000 samples), and so is the steady row they
# are compared with. Prints two markdown tables per target; with all three targets (the default) it
# also writes them to docs/work-per-sample.md and the summary between the markers in README.md, so that
# both show the figures of one run. The targets are counted side by side (counts do not depend on load).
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
trap 'rm -f "$tables"* "$summary"*' EXIT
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
  local out="$work/count.$BASHPID.$target"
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

# per_sample TARGET LIBPATH ARGS... -> instructions per stereo sample, from 1 s to 3 s of noise
per_sample() {
  local target=$1 libpath=$2
  shift 2
  local one three
  one=$(count "$target" "$libpath" 1 "$@")
  three=$(count "$target" "$libpath" 3 "$@")
  awk -v a="$one" -v b="$three" 'BEGIN { printf "%.0f", (b - a) / 96000 }'
}

# per_period TARGET LIBPATH ARGS... -> instructions per stereo sample over one 8 s period of the sweeps
# (from 1 s to 9 s, after the bench's second of warm-up: the sweeps' phases 2 s to 10 s, all of it)
per_period() {
  local target=$1 libpath=$2
  shift 2
  local one nine
  one=$(count "$target" "$libpath" 1 "$@")
  nine=$(count "$target" "$libpath" 9 "$@")
  awk -v a="$one" -v b="$nine" 'BEGIN { printf "%.0f", (b - a) / 384000 }'
}

# The moving cases: a label, Veltrane's controls, and Dragonfly Hall's comparable controls.
moving_labels=("decay moving" "size moving" "gains moving")
moving_veltrane=("--automate decay" "--automate size" "--automate mix --automate er-level --automate late-level")
moving_dragonfly=("--automate decay" "--automate size" "--automate dry-level --automate early-level --automate late-level")

# measure TARGET PEER LIBPATH -> writes $tables.TARGET (the markdown) and $summary.TARGET (README rows)
measure() {
  local target=$1 peer=$2 libpath=$3
  local so="$root/build/$target/veltrane.so" dragonfly a eco hd ratio asleep hall_eco hall_hd hall_ratio
  local hall=(--program 0 --set quality=HD)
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
    echo "Concert Hall HD with controls moving, beside Dragonfly Hall with its comparable controls moving"
    echo "the same way (counted over one period of the sweeps):"
    echo
    echo "| case | Veltrane | × its steady | Dragonfly Hall | × its steady | Dragonfly / Veltrane |"
    echo "|---|---:|---:|---:|---:|---:|"
    local v_steady d_steady v d i row="| $target | $hall_hd | $hall_eco | $asleep | $dragonfly | **$hall_ratio×** |"
    local moving_row="| $target"
    v_steady=$(per_period "$target" "$libpath" "$so" "${hall[@]}")
    d_steady=$(per_period "$target" "$libpath" "$peer")
    echo "| steady | $v_steady | 1.00 | $d_steady | 1.00 | $(awk -v d="$d_steady" -v v="$v_steady" 'BEGIN { printf "%.2f", d / v }') |"
    for i in 0 1 2; do
      # shellcheck disable=SC2086
      v=$(per_period "$target" "$libpath" "$so" "${hall[@]}" ${moving_veltrane[$i]})
      # shellcheck disable=SC2086
      d=$(per_period "$target" "$libpath" "$peer" ${moving_dragonfly[$i]})
      awk -v l="${moving_labels[$i]}" -v v="$v" -v vs="$v_steady" -v d="$d" -v ds="$d_steady" \
        'BEGIN { printf "| %s | %d | %.2f | %d | %.2f | %.2f |\n", l, v, v / vs, d, d / ds, d / v }'
      moving_row+=$(awk -v v="$v" -v vs="$v_steady" -v d="$d" \
        'BEGIN { printf " | %d (%.2f×) | %.2f×", v, v / vs, d / v }')
    done
    echo
  } > "$tables.$target"
  echo "$row" > "$summary.$target"
  echo "$moving_row |" > "$summary.moving.$target"
}

for target in "${targets[@]}"; do
  case "$target" in
    aarch64|armhf|x86_64) ;;
    *) echo "unknown target: $target (aarch64, armhf or x86_64)" >&2; exit 2 ;;
  esac
  "$root/scripts/build.sh" "$target" > /dev/null
  if [ "$target" != x86_64 ] && [ ! -f "$peers/sysroot-arm64/usr/lib/lxvst/DragonflyHallReverb-vst.so" ]; then
    "$root/scripts/fetch-arm-peers.sh" "$peers" > /dev/null
  fi
done

measured=()
for target in "${targets[@]}"; do
  case "$target" in
    aarch64) peer="$peers/sysroot-arm64/usr/lib/lxvst/DragonflyHallReverb-vst.so"
             libpath="$peers/sysroot-arm64/usr/lib/aarch64-linux-gnu" ;;
    armhf) peer="$peers/sysroot-armhf/usr/lib/lxvst/DragonflyHallReverb-vst.so"
           libpath="$peers/sysroot-armhf/usr/lib/arm-linux-gnueabihf" ;;
    x86_64) peer=/usr/lib/lxvst/DragonflyHallReverb-vst.so; libpath="" ;;
  esac
  if [ "$target" = x86_64 ] && ! command -v valgrind > /dev/null; then
    echo "== $target: valgrind is not installed (scripts/install-deps.sh installs it)" >&2
    continue
  fi
  measure "$target" "$peer" "$libpath" &
  measured+=("$target")
done
wait
for target in "${measured[@]}"; do
  [ -s "$tables.$target" ] || { echo "== $target: the measurement failed" >&2; exit 1; }
  cat "$tables.$target"
  cat "$tables.$target" >> "$tables"
  cat "$summary.$target" >> "$summary"
  cat "$summary.moving.$target" >> "$summary.moving"
  rm -f "$tables.$target" "$summary.$target" "$summary.moving.$target"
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
    echo "Moving: \`vsthost bench ... --automate ID\` sets a new value before every block through the plug-in's"
    echo "setParameter, a triangle sweep over the control's whole normalized range (low end first, high end"
    echo "at 4 s) with a period of 8 s, the same values on every run; counted from 1 s to 9 s of the bench"
    echo "(\`--seconds 9\` minus \`--seconds 1\`, divided by 384000), one whole period, and the steady row"
    echo "beside it likewise. Veltrane: Concert Hall HD, \"decay\" Decay, \"size\" Size, \"gains\" Mix, ER Level"
    echo "and Late Level together. Dragonfly Hall: Decay, Size, and Dry, Early and Late Level together."
    echo
    cat "$tables"
  } > "$root/docs/work-per-sample.md"
  {
    echo "| target | Concert Hall HD | Concert Hall Eco | asleep | Dragonfly Hall | Dragonfly Hall / Veltrane |"
    echo "|---|---:|---:|---:|---:|---:|"
    cat "$summary"
    echo
    echo "| target, Concert Hall HD, a control moving (× steady) | decay | Dragonfly Hall / Veltrane | size | Dragonfly Hall / Veltrane | gains | Dragonfly Hall / Veltrane |"
    echo "|---|---:|---:|---:|---:|---:|---:|"
    cat "$summary.moving"
  } > "$summary.table"
  sed -i -e '/<!-- work per sample: begin -->/,/<!-- work per sample: end -->/{//!d}' \
      -e "/<!-- work per sample: begin -->/r $summary.table" "$root/README.md"
  rm -f "$summary.table"
  echo "written: docs/work-per-sample.md and the summary in README.md"
fi
