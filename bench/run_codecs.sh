#!/usr/bin/env bash
# Codec benchmarks, each against a peer in the same run; the pictures are made here.
#   jpeg: loading a 4000 x 3000 JPEG, against djpeg writing to /dev/null
#   png:  loading a 4000 x 3000 PNG, against plain libpng reading it into rows
#         (lumora_png_peer) and against ImageMagick's convert to raw pixels
# The programs take turns, BENCH_RUNS times each (default 5); the best time is kept.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/bench/timing.sh"
bench_start

convert -size 4000x3000 plasma:fractal -blur 0x1 -depth 8 -type truecolor BMP3:huge.bmp
convert huge.bmp -quality 90 huge.jpg
convert huge.bmp -depth 8 PNG24:huge.png

printf 'imageload "huge.jpg"\n' > jpeg.lms
printf 'imageload "huge.png"\n' > png.lms
printf '' > empty.lms
for s in jpeg png empty; do "$build/lmasm" $s.lms -o $s.lmc; done
compare start "$build/lumora" empty.lmc -- true
compare jpeg "$build/lumora" jpeg.lmc -- djpeg -outfile /dev/null huge.jpg
compare png "$build/lumora" png.lmc -- "$build/lumora_png_peer" huge.png
compare png-convert "$build/lumora" png.lmc -- convert huge.png rgb:out.raw
