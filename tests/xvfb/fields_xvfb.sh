#!/usr/bin/env bash
# An input field on a real X display: text typed with xdotool lands in the field's
# variable and shows in the window; Ctrl+V pastes what xclip holds and Ctrl+C copies
# the text to the desktop's clipboard; Return ends the field with its reason. Skips
# (status 77) only when Xvfb cannot start.
#   fields_xvfb.sh LUMORA LMASM WORK
set -u
lumora="$1"; lmasm="$2"; work="$3"
here="$(cd "$(dirname "$0")" && pwd)"
rm -rf "$work"; mkdir -p "$work"; cd "$work" || exit 1
"$lmasm" "$here/fields.lms" -o fields.lmc || exit 1

source "$here/xvfb_lib.sh"
xvfb_start

preload=""
asan="$(ldd "$lumora" 2>/dev/null | awk '/libasan/ {print $3}')"
gl_driver=/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so
[ -n "$asan" ] && [ -f "$gl_driver" ] && preload="$asan $gl_driver"
LD_PRELOAD="$preload" "$lumora" fields.lmc >out.txt 2>err.txt &
run_pid=$!
fail=0
# The share of dark pixels in a w x h area at x, y of the screen.
dark() {
  import -window root shot.png || { echo "screenshot failed"; exit 1; }
  convert shot.png -crop "$1" +repage -colorspace gray -threshold 50% -negate -format "%[fx:mean]" info:
}

xvfb_wait_for ready
before="$(dark 120x16+20+20)"
xdotool mousemove 300 300 click 1
sleep 0.2
xdotool type --delay 60 "hello"
sleep 0.5
printf 'XY' > clip.txt
xclip -quiet -selection clipboard -loops 1 clip.txt >/dev/null 2>&1 &
clip_pid=$!
sleep 0.3
xdotool key ctrl+v
sleep 0.5
xdotool key ctrl+c
sleep 0.5
copied="$(timeout 5 xclip -o -selection clipboard 2>/dev/null)"
[ "$copied" = "xhelloXY" ] || { echo "the clipboard holds '$copied' after Ctrl+C"; fail=1; }
kill "$clip_pid" 2>/dev/null
xdotool key Return
xvfb_wait_for ended
after="$(dark 120x16+20+20)"
# The typed text is drawn in the field (more ink than the "x" it began with), and
# nothing outside it.
awk -v a="$after" -v b="$before" 'BEGIN { exit !(a > b && a > 0.02) }' ||
  { echo "the typed text does not show: dark share $before before, $after after"; fail=1; }
outside="$(dark 200x100+300+200)"
[ "$outside" = 0 ] || { echo "ink outside the field: $outside"; fail=1; }
touch go
xvfb_wait_exit || { echo "still running at the end"; fail=1; }
grep -Fqx "ended xhelloXY" out.txt || { echo "var_inputstring at the end is not xhelloXY"; fail=1; }
grep -Fqx "return xhelloXY" out.txt || { echo "inputend or the variable is wrong"; fail=1; }
[ "${run_status:-}" = 0 ] || { echo "exit status ${run_status:-none}"; fail=1; }
[ "$fail" = 0 ] || cat out.txt err.txt
exit $fail
