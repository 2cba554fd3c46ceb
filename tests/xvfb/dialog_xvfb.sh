#!/usr/bin/env bash
# The file dialog on a real X display: the script opens one, zenity's chooser shows,
# xdotool types a file's path into its location bar and presses Return, and the script
# prints the chosen file. Skips (status 77) only when Xvfb or zenity is missing.
#   dialog_xvfb.sh LUMORA LMASM WORK
set -u
lumora="$1"; lmasm="$2"; work="$3"
here="$(cd "$(dirname "$0")" && pwd)"
rm -rf "$work"; mkdir -p "$work"; cd "$work" || exit 1
"$lmasm" "$here/dialog.lms" -o dialog.lmc || exit 1
command -v zenity >/dev/null || { echo "SKIP: zenity is not installed"; exit 77; }

source "$here/xvfb_lib.sh"
xvfb_start
# No session bus, so that no desktop portal answers in zenity's place.
unset DBUS_SESSION_BUS_ADDRESS
mkdir -m 700 run && export XDG_RUNTIME_DIR="$PWD/run"
echo chosen >target.txt
"$lumora" dialog.lmc >out.txt 2>err.txt &
run_pid=$!
wid=""
for _ in $(seq 200); do
  wid="$(xdotool search --name 'Lumora pick one' 2>/dev/null | head -1)"
  [ -n "$wid" ] && break
  sleep 0.05
done
[ -n "$wid" ] || { echo "the dialog never showed"; cat out.txt err.txt; exit 1; }
sleep 2  # until the chooser takes keys
xdotool windowfocus --sync "$wid"
xdotool key ctrl+l
sleep 0.5
xdotool type --delay 20 "$PWD/target.txt"
sleep 0.5
xdotool key Return
xvfb_wait_exit
fail=0
[ "${run_status:-}" = 0 ] || { echo "exit status ${run_status:-none}"; fail=1; }
[ "$(cat out.txt)" = "chose [$PWD/target.txt]" ] || { echo "output: $(cat out.txt)"; fail=1; }
exit $fail
