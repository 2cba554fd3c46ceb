#!/usr/bin/env bash
# The X connection lost while a script draws: another client kills it (xdotool
# windowkill, as a window manager's "force quit" does). The script must end quietly,
# as when its window is closed: exit status 0 and nothing on standard error (under
# the sanitizers, no report either). Skips (status 77) only when Xvfb cannot start.
#   display_loss.sh LUMORA LMASM WORK
set -u
lumora="$1"; lmasm="$2"; work="$3"
here="$(cd "$(dirname "$0")" && pwd)"
rm -rf "$work"; mkdir -p "$work"; cd "$work" || exit 1
"$lmasm" "$here/display_loss.lms" -o display_loss.lmc || exit 1
source "$here/xvfb_lib.sh"
xvfb_start

fail=0
for round in 1 2 3; do
  rm -f out.txt err.txt
  "$lumora" display_loss.lmc >out.txt 2>err.txt &
  run_pid=$!
  xvfb_wait_for drawing
  xdotool search --name "Lumora display loss" windowkill || { echo "window not found"; exit 1; }
  if ! xvfb_wait_exit; then echo "round $round: still running after the loss"; fail=1; break; fi
  [ "$run_status" = 0 ] || { echo "round $round: exit status $run_status"; fail=1; }
  [ -s err.txt ] && { echo "round $round: standard error:"; head -40 err.txt; fail=1; }
done
exit $fail
