#!/usr/bin/env bash
# Hotspots and "when" triggers on a real X display: starts Xvfb, runs lumora on
# hotspots.lms and drives it with xdotool: hovering shows the roll-over image (read
# from a screenshot), a click inside runs the label, a press inside released outside
# runs the click-out action, a key trigger fires, a delay trigger fires once, an
# interval trigger fires repeatedly. Skips (status 77) only when Xvfb cannot start.
#   hotspots_xvfb.sh LUMORA LMASM WORK
set -u
lumora="$1"; lmasm="$2"; work="$3"
here="$(cd "$(dirname "$0")" && pwd)"
rm -rf "$work"; mkdir -p "$work"; cd "$work" || exit 1
"$lmasm" "$here/hotspots.lms" -o hotspots.lmc || exit 1

source "$here/xvfb_lib.sh"
xvfb_start
command -v xdotool >/dev/null || { echo "SKIP: xdotool is not installed"; exit 77; }

# Under the sanitizers the display's GL driver stays loaded to the end (as in the
# input test).
preload=""
asan="$(ldd "$lumora" 2>/dev/null | awk '/libasan/ {print $3}')"
gl_driver=/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so
[ -n "$asan" ] && [ -f "$gl_driver" ] && preload="$asan $gl_driver"
LD_PRELOAD="$preload" "$lumora" hotspots.lmc >out.txt 2>err.txt &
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
count() { grep -c -x "$1" out.txt; }

xvfb_wait_for ready
xdotool mousemove 200 150
sleep 0.3
check 0,0,0 30,30
# Hovering shows the roll-over image at the hotspot's corner, and only there.
xdotool mousemove 30 30
sleep 0.5
check 0,255,0 20,20 59,49 30,30
check 0,0,0 60,50 90,70
xdotool click 1
xvfb_wait_for "clicked btn 20 20 99 79"
# Pressed inside, released outside: the click-out action; leaving took the image down.
xdotool mousemove 40 40 mousedown 1
sleep 0.2
xdotool mousemove 200 150
sleep 0.2
xdotool mouseup 1
xvfb_wait_for "missed btn"
check 0,0,0 30,30
# Released outside without a press inside: nothing.
xdotool click 1
xdotool key k
xvfb_wait_for "key"
xdotool key d
sleep 1
touch ticks
xvfb_wait_for "tick 3"
sleep 0.5
[ "$(count "delayed")" = 1 ] || { echo "the delay trigger ran $(count delayed) times"; fail=1; }
[ "$(count "missed btn")" = 1 ] || { echo "click-out ran $(count "missed btn") times"; fail=1; }
[ "$(grep -c '^clicked' out.txt)" = 1 ] || { echo "the click ran $(grep -c '^clicked' out.txt) times"; fail=1; }
[ "$(grep -c '^tick' out.txt)" = 3 ] || { echo "the interval ran $(grep -c '^tick' out.txt) times"; fail=1; }
grep -q "delayed" out.txt && [ "$(grep -n delayed out.txt | cut -d: -f1)" -gt "$(grep -n '^key' out.txt | cut -d: -f1)" ] ||
  { echo "the delay trigger ran before the key trigger"; fail=1; }
touch quit
if ! xvfb_wait_exit; then echo "still running after quit"; fail=1
elif [ "$run_status" != 0 ]; then echo "exit status $run_status"; cat err.txt; fail=1; fi
[ "$fail" = 0 ] || cat out.txt err.txt
exit $fail
