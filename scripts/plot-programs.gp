# Combined figures of the eight factory programs from the data files of "vsthost analyse".
# Usage: gnuplot -e "dir='out/analysis'" scripts/plot-programs.gp   (writes into dir)
if (!exists("dir")) dir = "out/analysis"
slugs = "concert-hall scoring-stage vocal-chamber studio-room studio-plate cathedral drum-room vocal-plate"
array names[8] = ["Concert Hall", "Scoring Stage", "Vocal Chamber", "Studio Room", "Studio Plate", "Cathedral", "Drum Room", "Vocal Plate"]
if (strstrt(GPVAL_TERMINALS, "pngcairo") > 0) {
    set terminal pngcairo size 1100,560 font ",8" noenhanced
} else {
    set terminal png size 1100,560 noenhanced
}
set datafile missing "nan"
set grid

set output dir."/envelopes.png"
set multiplot layout 2,4 title "Impulse response envelope (10 ms windows, wet signal) and energy decay curve"
set yrange [-90:3]
set ylabel "dB"
set xlabel "s"
do for [i=1:8] {
    s = word(slugs, i)
    set title sprintf("%d %s", i - 1, names[i])
    plot dir."/".s."-envelope.dat" using 1:2 with lines lw 1 notitle, "" using 1:3 with lines lw 2 notitle
}
unset multiplot

set output dir."/decay-per-band.png"
set multiplot layout 2,4 title "Decay time per octave band: T30 measured (points) against the setting (dashed)"
set logscale x 2
set xrange [88:11300]
set xtics ("125" 125, "500" 500, "2k" 2000, "8k" 8000)
set yrange [0:*]
set ylabel "s"
set xlabel "Hz"
do for [i=1:8] {
    s = word(slugs, i)
    set title sprintf("%d %s", i - 1, names[i])
    plot dir."/".s."-bands.dat" using 1:2 with linespoints lw 2 pt 7 notitle, "" using 1:4 with lines dt 2 lw 2 notitle
}
unset multiplot
