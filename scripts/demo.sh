#!/usr/bin/env bash
# Renders a short generated test signal (a drum pattern and a chord) through each of Veltrane's eight
# factory programs, measures each program's impulse response and draws the plots.
# Output: out/signal.wav, out/<program>.wav, out/analysis/<program>-analysis.png, and the combined
# figures out/analysis/envelopes.png and out/analysis/decay-per-band.png.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
# Only what the demo runs: the plug-in and the host tool (the tests are built by scripts/test.sh).
echo "== Building the plug-in and vsthost (build/x86_64)"
BUILD_TARGETS="veltrane vsthost" "$root/scripts/build.sh" x86_64
vsthost="$root/build/x86_64/tools/vsthost/vsthost"
plugin="$root/build/x86_64/veltrane.so"
out="$root/out"
mkdir -p "$out/analysis"

"$vsthost" generate "$out/signal.wav" --length 4
programs=("Concert Hall" "Scoring Stage" "Vocal Chamber" "Studio Room" "Studio Plate" "Cathedral" "Drum Room"
          "Vocal Plate")
for name in "${programs[@]}"; do
  slug="$(echo "$name" | tr 'A-Z ' 'a-z-')"
  echo "== $name"
  "$vsthost" render "$plugin" "$out/signal.wav" "$out/$slug.wav" --program "$name"
  "$vsthost" analyse "$plugin" --program "$name" --plots "$out/analysis" | tee "$out/analysis/$slug.txt"
done
gnuplot -e "dir='$out/analysis'" "$root/scripts/plot-programs.gp"

echo
echo "Rendered files:   $out/<program>.wav (input: $out/signal.wav)"
echo "Analysis tables:  $out/analysis/<program>.txt"
echo "Plots:            $out/analysis/<program>-analysis.png"
echo "Combined figures: $out/analysis/envelopes.png, $out/analysis/decay-per-band.png"
