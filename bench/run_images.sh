#!/usr/bin/env bash
# Image benchmarks, each against a peer in the same run; the pictures are made here.
#   gif:    loading a 1920 x 1080 GIF, against ImageMagick's convert to raw pixels
#   bmp8:   loading a 1920 x 1080 8-bit BMP, the same
#   reduce: a 4000 x 3000 picture reduced to 1024 x 768 by area averaging, against
#           vips resize (both read the picture first: ours a BMP, vips its own format)
# The programs take turns, BENCH_RUNS times each (default 5); the best time is kept.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/bench/timing.sh"
bench_start

convert -size 1920x1080 plasma:fractal -colors 256 big.gif
convert big.gif -type palette -compress none BMP3:big8.bmp
convert -size 4000x3000 plasma:fractal -type truecolor BMP3:huge.bmp
vips copy huge.bmp huge.v

printf 'imageload "big.gif"\n' > gif.lms
printf 'imageload "big8.bmp"\n' > bmp8.lms
printf 'imageload "huge.bmp"\nimageput 0, 0, "huge", 1023, 767\n' > reduce.lms
for s in gif bmp8 reduce; do "$build/lmasm" $s.lms -o $s.lmc; done
compare gif "$build/lumora" gif.lmc -- convert big.gif rgb:out.raw
compare bmp8 "$build/lumora" bmp8.lmc -- convert big8.bmp rgb:out.raw
compare reduce "$build/lumora" reduce.lmc -- vips resize huge.v out.v 0.256
