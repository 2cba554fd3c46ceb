#!/usr/bin/env bash
# Printing benchmark against a peer in the same run; the picture is made here.
#   pdf: a 4000 x 3000 picture (a BMP) printed to a PDF file on a 300-dpi A4 page,
#        as large as the page allows, against libtiff's tiff2pdf making a PDF of the
#        same picture (a TIFF of it, deflated as cairo deflates). ImageMagick's
#        convert would be the natural peer, but Debian's security policy for it
#        refuses to write PDF files.
# The programs take turns, BENCH_RUNS times each (default 5); the best time is kept.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/bench/timing.sh"
bench_start
# No CUPS server answers here: the printer is the one that prints to files.
export CUPS_SERVER=127.0.0.1:1

convert -size 4000x3000 plasma:fractal -type truecolor BMP3:huge.bmp
convert huge.bmp -compress none huge.tif
cat > pdf.lms <<'LMS'
var_printfilename "out.pdf"
printsettings a4, dpi, 300
imageload "huge.bmp"
printimage $huge, bestfit
LMS
"$build/lmasm" pdf.lms -o pdf.lmc
compare pdf "$build/lumora" pdf.lmc -- tiff2pdf -z -o peer.pdf huge.tif
