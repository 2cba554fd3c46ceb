#!/usr/bin/env bash
# Pixel benchmarks, whole command against whole command in the same run; the
# pictures are made here.
#   unsharp: imageunsharp (50 %, radius 5: a Gaussian of sigma 6) of a 4000 x 3000
#            picture, against vips sharpen of the same picture with radius 5 and,
#            the same Gaussian, with sigma 6 (ours reads a BMP, vips its own format
#            and writes one)
#   palette: paletteoptimize of a 1024 x 768 photo-like picture to 256 colours; the
#            time of loading it alone is shown beside it
# Then the in-process kernels (Google Benchmark, bench/pixels_bench.cpp), the palette
# kernel also on one worker.
# The programs take turns, BENCH_RUNS times each (default 5); the best time is kept.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/bench/timing.sh"
bench_start

convert -seed 7 -size 4000x3000 plasma:fractal -type truecolor BMP3:huge.bmp
vips copy huge.bmp huge.v
convert -seed 7 -size 1024x768 plasma:fractal -blur 0x3 -attenuate 0.1 +noise Gaussian -type truecolor BMP3:photo.bmp

printf 'imageload "huge.bmp"\nimageunsharp "huge", 50, 5\n' > unsharp.lms
printf 'imageload "photo.bmp"\npaletteoptimize 256, "photo"\n' > palette.lms
printf 'imageload "photo.bmp"\n' > load.lms
for s in unsharp palette load; do "$build/lmasm" $s.lms -o $s.lmc; done
compare "unsharp vs vips --radius 5" "$build/lumora" unsharp.lmc -- vips sharpen huge.v out.v --radius 5
compare "unsharp vs vips --sigma 6" "$build/lumora" unsharp.lmc -- vips sharpen huge.v out.v --sigma 6
compare "palette (peer: loading alone)" "$build/lumora" palette.lmc -- "$build/lumora" load.lmc
"$build/bench/lumora_bench" --benchmark_filter='Unsharp|PaletteOptimize'
# The palette kernel again on one worker: the same code, the pool of one thread.
LUMORA_THREADS=1 "$build/bench/lumora_bench" --benchmark_filter='PaletteOptimize'
