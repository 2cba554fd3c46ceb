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

xvfb_pid=""; run_pid=""
cleanup() {
  [ -n "$run_pid" ] && kill "$run_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT

command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is not installed"; exit 77; }
for n in $(seq 90 150); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
  Xvfb ":$n" -screen 0 800x600x24 -nolisten tcp >xvfb.log 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 50); do
    DISPLAY=":$n" xdpyinfo >/dev/null 2>&1 && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if DISPLAY=":$n" xdpyinfo >/dev/null 2>&1; then export DISPLAY=":$n"; break; fi
  kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; xvfb_pid=""
done
[ -n "$xvfb_pid" ] || { echo "SKIP: Xvfb cannot start"; cat xvfb.log; exit 77; }
unset LUMORA_VIDEO WAYLAND_DISPLAY
# Under the sanitizers: leaks inside the display libraries are theirs.
export LSAN_OPTIONS="suppressions=$here/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

"$lumora" window.lmc >out.txt 2>err.txt &
run_pid=$!
fail=0
wait_for() {
  for _ in $(seq 200); do
    grep -q "$1" out.txt && { sleep 0.3; return 0; }
    kill -0 "$run_pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "never reached $1"; cat out.txt err.txt; exit 1
}
# Expects the colour (r,g,b) at each x,y of the root window.
check() {
  import -window root shot.png || { echo "screenshot failed"; exit 1; }
  local want="$1"; shift
  for xy in "$@"; do
    got="$(convert shot.png -format "%[fx:int(255*p{$xy}.r)],%[fx:int(255*p{$xy}.g)],%[fx:int(255*p{$xy}.b)]" info:)"
    if [ "$got" != "$want" ]; then echo "pixel $xy: $got, expected $want"; fail=1; fi
  done
}

wait_for phase1
# The red background at desktop size, the black 320 x 200 picture at (100, 50).
check 255,0,0 5,5 99,49 420,250 799,599
check 0,0,0 100,50 419,249 250,150
touch go2
wait_for phase2
# Moved to (300, 200) and shown at 160 x 100.
check 255,0,0 100,50 299,199 460,300
check 0,0,0 300,200 459,299
touch go3
wait_for phase3
# No background: the window alone, 640 x 480 at (0, 0), on the empty screen.
check 0,0,0 0,0 639,479
title="$(xdotool search --name "Lumora window test" | head -1)"
[ -n "$title" ] || { echo "window not found by its title"; fail=1; }
# Closing the window ends the script quietly.
xdotool search --name "Lumora window test" windowclose 2>/dev/null || true
for _ in $(seq 100); do kill -0 "$run_pid" 2>/dev/null || break; sleep 0.05; done
if kill -0 "$run_pid" 2>/dev/null; then echo "still running after the close"; fail=1; fi
wait "$run_pid"; status=$?; run_pid=""
[ "$status" = 0 ] || { echo "exit status $status"; cat err.txt; fail=1; }
exit $fail
