#!/usr/bin/env bash
# The debugger's window on a real X display: the script opens the main window and then
# the Debug window in step mode; the test finds "Lumora Debug" at the screen's top
# right, steps once with Return (one more refresh in the log, the script still
# waiting), then clicks Resume and the script runs to its end. Skips (status 77) only
# when Xvfb cannot start.
#   debugger_xvfb.sh LUMORA LMASM WORK
set -u
lumora="$1"; lmasm="$2"; work="$3"
here="$(cd "$(dirname "$0")" && pwd)"
rm -rf "$work"; mkdir -p "$work"; cd "$work" || exit 1
"$lmasm" "$here/debugger.lms" -o debugger.lmc || exit 1

source "$here/xvfb_lib.sh"
xvfb_start 1024x768x24

LUMORA_DEBUG_LOG="$work/debug.log" "$lumora" debugger.lmc >out.txt 2>err.txt &
run_pid=$!
fail=0
refreshes() { grep -c '^Lumora Debug$' debug.log 2>/dev/null || echo 0; }

xvfb_wait_for ready
wid=""
for _ in $(seq 100); do
  wid="$(xdotool search --name '^Lumora Debug$' 2>/dev/null | head -1)"
  [ -n "$wid" ] && [ "$(refreshes)" -ge 1 ] && break
  sleep 0.05
done
[ -n "$wid" ] || { echo "no window titled Lumora Debug"; cat err.txt; exit 1; }
sleep 0.3
eval "$(xdotool getwindowgeometry --shell "$wid")"
# Its top right corner at the screen's.
[ $((X + WIDTH)) = 1024 ] && [ "$Y" = 0 ] || { echo "Debug window at $X,$Y size ${WIDTH}x$HEIGHT"; fail=1; }
# The picture shows: the dialog's face colour just inside its corner.
import -window root shot.png || { echo "screenshot failed"; exit 1; }
got="$(convert shot.png -format "%[fx:int(255*p{1020,3}.r)],%[fx:int(255*p{1020,3}.g)],%[fx:int(255*p{1020,3}.b)]" info:)"
[ "$got" = "212,208,200" ] || { echo "pixel inside the Debug window: $got"; fail=1; }

# In step mode the script waits: one refresh until a step.
before="$(refreshes)"
sleep 0.3
[ "$(refreshes)" = "$before" ] || { echo "the script ran on without a step"; fail=1; }
# Return (the default button, Step) lets one instruction run.
xdotool mousemove $((X + WIDTH / 2)) $((Y + 40))
sleep 0.2
xdotool key Return
for _ in $(seq 100); do [ "$(refreshes)" -gt "$before" ] && break; sleep 0.05; done
sleep 0.3
after="$(refreshes)"
[ "$after" = $((before + 1)) ] || { echo "refreshes $before then $after after one step"; fail=1; }
grep -q done out.txt && { echo "the script ran to its end after one step"; fail=1; }

# Resume: the second button of the row at the bottom.
lh_row=$((Y + HEIGHT - 8 - 13))
xdotool mousemove $((X + 8 + 96 + 8 + 48)) "$lh_row" click 1
for _ in $(seq 100); do grep -q done out.txt && break; sleep 0.05; done
grep -qx "done 3" out.txt || { echo "the script did not run on after Resume"; fail=1; }
if ! xvfb_wait_exit; then echo "still running after the script's end"; fail=1
elif [ "$run_status" != 0 ]; then echo "exit status $run_status"; cat err.txt; fail=1; fi
[ "$fail" = 0 ] || { cat out.txt err.txt; tail -40 debug.log; }
exit $fail
