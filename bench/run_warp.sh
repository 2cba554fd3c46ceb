#!/usr/bin/env bash
# Rotation and panorama benchmarks, each against its reference in the same run.
#   rotate, antirotate: a 4000 x 3000 picture turned by 30 degrees into a new image
#     and saved, plain and anti-aliased, against ImageMagick's `convert -rotate 30`
#     (whole command against whole command: read a BMP, turn, write a BMP)
#   load+save: the same read and write without the turn, for both, so that the turn
#     itself can be told apart
#   the kernels alone (Google Benchmark): the mapper on the same picture, and a
#     1024 x 768 view of a 4096 x 2048 panorama, smooth and nearest, in frames a second,
#     with all cores and with LUMORA_THREADS=1
# The programs take turns, BENCH_RUNS times each (default 5); the best time is kept.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/bench/timing.sh"
bench_start

convert -size 4000x3000 plasma:fractal -type truecolor BMP3:huge.bmp
printf 'var_floatdegrees 1\nimageload "huge.bmp"\nimagerotate "huge", "out", 30\nimagesave "out"\n' > rotate.lms
printf 'var_floatdegrees 1\nimageload "huge.bmp"\nimageantirotate "huge", "out", 30\nimagesave "out"\n' > anti.lms
printf 'imageload "huge.bmp"\nimagecopy "out", "huge"\nimagesave "out"\n' > copy.lms
for s in rotate anti copy; do "$build/lmasm" $s.lms -o $s.lmc; done
compare rotate "$build/lumora" rotate.lmc -- convert huge.bmp -rotate 30 BMP3:theirs.bmp
compare antirotate "$build/lumora" anti.lmc -- convert huge.bmp -rotate 30 BMP3:theirs.bmp
compare load+save "$build/lumora" copy.lmc -- convert huge.bmp BMP3:theirs.bmp
# Peak memory of the anti-aliased turn against the plain one (which holds the same two
# images without any work image), in kilobytes.
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
anti_peak=$(peak "$build/lumora" anti.lmc)
# The two images themselves: the source and the 32-bit result, as their BMP files hold them.
images=$(( ($(stat -c %s huge.bmp) + $(stat -c %s out.bmp)) / 1024 ))
echo "antirotate peak memory: $anti_peak KB ($(( anti_peak - images )) KB above the two images of $images KB), plain rotate $(peak "$build/lumora" rotate.lmc) KB"
"$build/bench/lumora_bench" --benchmark_filter='Rotate30|Panorama' --benchmark_min_time=1
LUMORA_THREADS=1 "$build/bench/lumora_bench" --benchmark_filter='Rotate30|Panorama' --benchmark_min_time=1
