#!/usr/bin/env bash
# The window on a real X display: starts Xvfb on a free display number, runs lumora on
# window.lms, checks the screen's pixels after each phase, closes the window with
# xdotool and checks the exit status. Skips (status 77) only when Xvfb cannot start.
#   window_xvfb.sh LUMORA LMASM WORK
set -u
lumora="$1"; lmasm="$2"; work="$3"
here="$(cd "$(dirname "$0")" && pwd)"
rm -rf "$work"; mkdir -p "$work"; cd "$work" || exit 1
"$lmasm" "$here/window.lms" -o window.lmc || exit 1

source "$here/xvfb_lib.sh"
xvfb_start

"$lumora" window.lmc >out.txt 2>err.txt &
run_pid=$!
fail=0
# Expects the colour (r,g,b) at each x,y of the root window.
check() {
  import -window root shot.png || { echo "screenshot failed"; exit 1; }
  local want="$1"; shift
  for xy in "$@"; do
    got="$(convert shot.png -format "%[fx:int(255*p{$xy}.r)],%[fx:int(255*p{$xy}.g)],%[fx:int(255*p{$xy}.b)]" info:)"
    if [ "$got" != "$want" ]; then echo "pixel $xy: $got, expected $want"; fail=1; fi
  done
}

xvfb_wait_for phase1
# The red background at desktop size, the black 320 x 200 picture at (100, 50).
check 255,0,0 5,5 99,49 420,250 799,599
check 0,0,0 100,50 419,249 250,150
touch go2
xvfb_wait_for phase2
# Moved to (300, 200) and shown at 160 x 100.
check 255,0,0 100,50 299,199 460,300
check 0,0,0 300,200 459,299
touch go3
xvfb_wait_for phase3
# No background: the window alone, 640 x 480 at (0, 0), on the empty screen.
check 0,0,0 0,0 639,479
title="$(xdotool search --name "Lumora window test" | head -1)"
[ -n "$title" ] || { echo "window not found by its title"; fail=1; }
# Closing the window ends the script quietly.
xdotool search --name "Lumora window test" windowclose 2>/dev/null || true
if ! xvfb_wait_exit; then echo "still running after the close"; fail=1
elif [ "$run_status" != 0 ]; then echo "exit status $run_status"; cat err.txt; fail=1; fi
exit $fail
