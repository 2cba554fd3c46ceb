#!/usr/bin/env bash
# Keyboard, mouse, cursors and the screen saver on a real X display: binds input.lms
# into a copy of the program, starts Xvfb, moves the pointer, clicks and types with
# xdotool, reads the X cursor through XFixes (cursor_probe) and ends the screen saver
# with a key after its grace time. Skips (status 77) only when Xvfb cannot start.
#   input_xvfb.sh LUMORA LMASM LMBIND MAKE_QZ CURSOR_PROBE WORK
set -u
lumora="$1"; lmasm="$2"; lmbind="$3"; make_qz="$4"; probe="$5"; work="$6"
here="$(cd "$(dirname "$0")" && pwd)"
rm -rf "$work"; mkdir -p "$work"; cd "$work" || exit 1
"$lmasm" "$here/input.lms" -o startup.lmc || exit 1
python3 "$make_qz" input.qz startup.lmc || exit 1
"$lmbind" "$lumora" input.qz -o lumora-input || exit 1

source "$here/xvfb_lib.sh"
xvfb_start

# Under the sanitizers the display's GL driver stays loaded to the end, so that the
# leak check sees what the driver still holds as the driver's.
preload=""
asan="$(ldd "$lumora" 2>/dev/null | awk '/libasan/ {print $3}')"
gl_driver=/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so
[ -n "$asan" ] && [ -f "$gl_driver" ] && preload="$asan $gl_driver"
LD_PRELOAD="$preload" ./lumora-input >out.txt 2>err.txt &
run_pid=$!
fail=0
expect_line() {
  grep -Fqx "$1" out.txt || { echo "expected the line '$1'"; fail=1; }
}

xvfb_wait_for ready
# The window is at (0, 0): move, click, type.
xdotool mousemove 50 60
sleep 0.2
xdotool click 1
xdotool type --delay 50 ab
xdotool key F1 shift+F1
sleep 0.5
before="$("$probe")"
touch go1
xvfb_wait_for cursor1
expect_line "moved 50 60"
expect_line "down 0 50 60"
expect_line "up 7 50 60 1 0"
expect_line "keys a b f1 shift-f1 [] 4"
hand="$("$probe")"
[ "$hand" != "$before" ] || { echo "the hand cursor did not change the X cursor: $hand"; fail=1; }
touch go2
xvfb_wait_for cursor2
custom="$("$probe")"
case "$custom" in
  "16x16 hot 3,4 pixel ff00ff00 "*) ;;
  *) echo "custom cursor: $custom"; fail=1 ;;
esac
touch go3
xvfb_wait_for saver
location="$(xdotool getmouselocation)"
case "$location" in
  "x:100 y:80 "*) ;;
  *) echo "pointer after mouseposition: $location"; fail=1 ;;
esac
# Within the grace time a key does not end the saver; after it, one does.
xdotool key space
sleep 0.5
kill -0 "$run_pid" 2>/dev/null || { echo "the saver ended within its grace time"; fail=1; }
sleep 1.5
xdotool key space
xvfb_wait_exit || { echo "still running after the key"; fail=1; }
[ "${run_status:-}" = 0 ] || { echo "exit status ${run_status:-none}"; cat err.txt; fail=1; }
[ "$fail" = 0 ] || cat out.txt err.txt
exit $fail
