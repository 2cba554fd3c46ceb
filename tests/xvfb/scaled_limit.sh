#!/usr/bin/env bash
# Scaled window sizes on a real X display: sizes past the desktop are refused (they
# used to end the program inside the X libraries, or take gigabytes), the desktop's
# own size is shown stretched. Skips (status 77) only when Xvfb cannot start.
#   scaled_limit.sh LUMORA LMASM WORK
set -u
lumora="$1"; lmasm="$2"; work="$3"
here="$(cd "$(dirname "$0")" && pwd)"
rm -rf "$work"; mkdir -p "$work"; cd "$work" || exit 1
"$lmasm" "$here/scaled_limit.lms" -o scaled_limit.lmc || exit 1
source "$here/xvfb_lib.sh"
xvfb_start 800x600x24

"$lumora" scaled_limit.lmc >out.txt 2>err.txt &
run_pid=$!
xvfb_wait_for shown
fail=0
expected="32767: 320 200
20000: 320 200
801 x 600: 320 200
800 x 600: 800 600
shown"
[ "$(cat out.txt)" = "$expected" ] || { echo "output:"; cat out.txt; fail=1; }
import -window root shot.png || { echo "screenshot failed"; exit 1; }
for xy in 0,0 400,300 799,599; do
  got="$(convert shot.png -format "%[fx:int(255*p{$xy}.r)],%[fx:int(255*p{$xy}.g)],%[fx:int(255*p{$xy}.b)]" info:)"
  [ "$got" = "0,0,170" ] || { echo "pixel $xy: $got, expected blue (0,0,170)"; fail=1; }
done
xdotool search --name "Lumora scaled limit" windowclose 2>/dev/null || true
if ! xvfb_wait_exit; then echo "still running after the close"; fail=1
elif [ "$run_status" != 0 ]; then echo "exit status $run_status"; fail=1; fi
[ -s err.txt ] && { echo "standard error:"; head -40 err.txt; fail=1; }
exit $fail
