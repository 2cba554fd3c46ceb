#!/usr/bin/env bash
# The file dialogs through the real desktop portal (xdg-desktop-portal with its GTK
# backend, started by a session bus of the test's own): xdotool types a path into the
# open dialog, accepts the save dialog's proposed name (the start folder and name the
# portal was given) and cancels the third with Escape. zenity is replaced by a
# stand-in that fails, so an answer can only come from the portal. Skips (status 77)
# only when Xvfb, dbus-daemon or the portal is missing or cannot start.
#   portal_desktop_xvfb.sh LUMORA LMASM WORK
set -u
lumora="$1"; lmasm="$2"; work="$3"
here="$(cd "$(dirname "$0")" && pwd)"
rm -rf "$work"; mkdir -p "$work/bin"; cd "$work" || exit 1
sed "s|@WORK@|$PWD|" "$here/portal_desktop.lms" >dialogs.lms
"$lmasm" dialogs.lms -o dialogs.lmc || exit 1
command -v dbus-daemon >/dev/null || { echo "SKIP: dbus-daemon is not installed"; exit 77; }
for p in xdg-desktop-portal xdg-desktop-portal-gtk; do
  [ -x "/usr/libexec/$p" ] || { echo "SKIP: $p is not installed"; exit 77; }
done

source "$here/xvfb_lib.sh"
bus_pid=""
# Ends the services the bus started (each by its process id), then the bus.
bus_stop() {
  [ -n "$bus_pid" ] || return 0
  local name pid
  for name in $(gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
                  -m org.freedesktop.DBus.ListNames 2>/dev/null | grep -o "':[0-9.]*'" | tr -d "'"); do
    pid="$(gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
             -m org.freedesktop.DBus.GetConnectionUnixProcessID "$name" 2>/dev/null |
           sed -n 's/.*uint32 \([0-9]*\).*/\1/p')"
    [ -n "$pid" ] && [ "$pid" != "$$" ] && [ "$pid" != "$bus_pid" ] && kill "$pid" 2>/dev/null
  done
  kill "$bus_pid" 2>/dev/null
  bus_pid=""
}
trap 'bus_stop; xvfb_cleanup' EXIT
xvfb_start

printf '#!/bin/sh\necho ran >>"%s/zenity.log"\nexit 1\n' "$PWD" >bin/zenity
chmod +x bin/zenity
export PATH="$work/bin:$PATH"
# The portal picks its GTK backend for this desktop; the services the bus starts get
# this environment.
mkdir -m 700 run
export XDG_RUNTIME_DIR="$PWD/run" XDG_CURRENT_DESKTOP=GNOME GDK_BACKEND=x11 NO_AT_BRIDGE=1
: >bus.address
dbus-daemon --session --nofork --print-address=3 3>bus.address 2>bus.log &
bus_pid=$!
for _ in $(seq 100); do [ -s bus.address ] && break; sleep 0.05; done
[ -s bus.address ] || { echo "SKIP: dbus-daemon cannot start"; cat bus.log; exit 77; }
export DBUS_SESSION_BUS_ADDRESS="$(head -1 bus.address)"
# Started ahead, as a desktop's portal runs before programs ask it, so that a slow
# start on a loaded machine is not taken for "no portal".
gdbus call --session --timeout 60 -d org.freedesktop.portal.Desktop -o /org/freedesktop/portal/desktop \
  -m org.freedesktop.DBus.Properties.Get org.freedesktop.portal.FileChooser version >/dev/null 2>portal.err ||
  { echo "SKIP: the desktop portal has no file chooser here"; cat portal.err bus.log; exit 77; }

echo chosen >target.txt
"$lumora" dialogs.lmc >out.txt 2>err.txt &
run_pid=$!
# Waits for the dialog of the title, which must be the portal backend's window, and
# focuses it.
dialog() {
  local wid="" owner
  for _ in $(seq 300); do
    wid="$(xdotool search --name "$1" 2>/dev/null | head -1)"
    [ -n "$wid" ] && break
    kill -0 "$run_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$wid" ] || { echo "the dialog $1 never showed"; cat out.txt err.txt bus.log; exit 1; }
  owner="$(ps -p "$(xdotool getwindowpid "$wid")" -o args= 2>/dev/null)"
  case "$owner" in *xdg-desktop-portal-gtk*) ;; *) echo "$1 is shown by $owner"; exit 1 ;; esac
  sleep 2  # until the chooser takes keys
  xdotool windowfocus --sync "$wid"
}
dialog "Lumora portal open"
xdotool key ctrl+l
sleep 0.5
xdotool type --delay 20 "$PWD/target.txt"
sleep 0.5
xdotool key Return
dialog "Lumora portal save"
xdotool key Return
dialog "Lumora portal cancel"
xdotool key Escape
xvfb_wait_exit
fail=0
[ "${run_status:-}" = 0 ] || { echo "exit status ${run_status:-none}"; fail=1; }
want="$(printf 'open [%s/target.txt]\nsave [%s/report.txt]\ncancel [CANCEL]' "$PWD" "$PWD")"
[ "$(cat out.txt)" = "$want" ] || { echo "output:"; cat out.txt; echo "expected:"; echo "$want"; fail=1; }
[ -e zenity.log ] && { echo "zenity ran beside the portal"; fail=1; }
exit $fail
