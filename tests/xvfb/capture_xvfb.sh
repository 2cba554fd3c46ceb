#!/usr/bin/env bash
# Screen capture on a real X display: starts Xvfb, paints the root window with
# xsetroot, runs lumora on capture.lms, which reads areas of the screen (the root,
# then its own window over its backdrop) into images, and compares their pixels.
# Skips (status 77) only when Xvfb cannot start.
#   capture_xvfb.sh LUMORA LMASM WORK
set -u
lumora="$1"; lmasm="$2"; work="$3"
here="$(cd "$(dirname "$0")" && pwd)"
rm -rf "$work"; mkdir -p "$work"; cd "$work" || exit 1
"$lmasm" "$here/capture.lms" -o capture.lmc || exit 1

. "$here/xvfb_lib.sh"
xvfb_start
xsetroot -solid '#3366cc' || { echo "xsetroot failed"; exit 1; }

"$lumora" capture.lmc >out.txt 2>err.txt &
run_pid=$!
fail=0
xvfb_wait_for phase1
xvfb_check_image shot1.bmp 20x10 51,102,204 0,0 19,9
xvfb_check_image shot2.bmp 20x10 51,102,204 0,0 19,9
# Wait until the window shows, then let the script read it.
for _ in $(seq 100); do
  import -window root shot.png 2>/dev/null &&
    [ "$(convert shot.png -format '%[fx:int(255*p{150,100}.g)]' info:)" = 255 ] && break
  sleep 0.1
done
touch go2
xvfb_wait_for phase2
xdotool search --name "Lumora capture test" windowclose 2>/dev/null || true
for _ in $(seq 100); do kill -0 "$run_pid" 2>/dev/null || break; sleep 0.05; done
wait "$run_pid"; status=$?; run_pid=""
[ "$status" = 0 ] || { echo "exit status $status"; cat err.txt; fail=1; }
# The backdrop around the window's picture at (100, 50).
xvfb_check_image shot3.bmp 40x40 255,0,0 0,0 9,9 39,0
xvfb_check_image shot3.bmp 40x40 0,255,0 10,10 39,39
exit $fail
