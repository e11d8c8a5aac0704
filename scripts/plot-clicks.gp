# The click level of every control, before and after the click mends, from the data files the click
# test writes (tests/reverb/ClickTest.cpp with VELTRANE_CLICK_TABLE); column 3 holds the test's limit.
# Usage: gnuplot -e "dir='docs'" scripts/plot-clicks.gp   (reads dir/clicks-before.dat and
# dir/clicks-after.dat, writes dir/clicks.png)
if (!exists("dir")) dir = "docs"
if (strstrt(GPVAL_TERMINALS, "pngcairo") > 0) {
    set terminal pngcairo size 1100,480 font ",9" noenhanced
} else {
    set terminal png size 1100,480 noenhanced
}
set output dir."/clicks.png"
set title "Worst click per control: a jump between blocks, 80 Hz sine at -12 dBFS, fully wet, 44.1 / 48 / 96 kHz, Eco and HD"
set ylabel "peak above 2 kHz within 50 ms, dB re output RMS"
set yrange [-110:0]
set grid ytics
set xrange [-0.7:*]
set offsets 0, 0.7, 0, 0
set xtics rotate by -45 nomirror
set style fill solid 0.8 border -1
set key outside right top
# Bars rise from the bottom of the scale, so that a louder click is a taller bar.
floor = -110
plot dir."/clicks-before.dat" using ($0 - 0.2):(floor):($0 - 0.38):($0 - 0.02):(floor):2:xtic(1) \
         with boxxyerror title "before" lc rgb "#c0504d", \
     dir."/clicks-after.dat" using ($0 + 0.2):(floor):($0 + 0.02):($0 + 0.38):(floor):2 \
         with boxxyerror title "after" lc rgb "#4f81bd", \
     dir."/clicks-after.dat" using 0:3 with lines lw 2 dt 2 lc rgb "black" title "test limit"
