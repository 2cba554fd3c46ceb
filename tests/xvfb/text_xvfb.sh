#!/usr/bin/env bash
# Text on the screen image shows in the window on a real X display: the script draws a
# line of text and prints the colours of the points across it; every point of the
# window in a screenshot has the colour the script read there, and some are the text's.
# Skips (status 77) only when Xvfb cannot start.
#   text_xvfb.sh LUMORA LMASM WORK
set -u
lumora="$1"; lmasm="$2"; work="$3"
here="$(cd "$(dirname "$0")" && pwd)"
rm -rf "$work"; mkdir -p "$work"; cd "$work" || exit 1
"$lmasm" "$here/text.lms" -o text.lmc || exit 1

source "$here/xvfb_lib.sh"
xvfb_start

"$lumora" text.lmc >out.txt 2>err.txt &
run_pid=$!
xvfb_wait_for shown
import -window root shot.png || { echo "screenshot failed"; exit 1; }
# The window is at (0, 0) of the screen; the points' row of the screenshot as text.
convert shot.png -crop 100x1+0+27 +repage txt:- > row.txt || { echo "conversion failed"; exit 1; }
fail=0; inked=0
while read -r _ x y colour; do
  want="$(printf '#%06X' $(( colour )))"
  got="$(grep "^$x,0:" row.txt | grep -o '#[0-9A-F]\{6\}' | head -1)"
  if [ "$got" != "$want" ]; then echo "pixel $x,$y: $got, expected $want"; fail=1; fi
  [ "$want" != "#000000" ] && inked=$((inked + 1))
done < <(grep '^at ' out.txt)
[ "$inked" -gt 5 ] || { echo "only $inked points of the text are inked"; fail=1; }
touch done
if ! xvfb_wait_exit; then echo "still running"; fail=1
elif [ "$run_status" != 0 ]; then echo "exit status $run_status"; cat err.txt; fail=1; fi
exit $fail
