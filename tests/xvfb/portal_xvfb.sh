#!/usr/bin/env bash
# The file dialogs through a desktop portal: on a session bus of its own, the test's
# portal service (portal_service.py) answers the dialogs of portal.lms and records what
# it was asked; the script's results and the portal's options are checked. Then the
# fallbacks: a portal that goes away while its dialog is open (a cancel), a portal
# without a file chooser and a bus without a portal (both use zenity, here a stand-in
# that records its arguments). Skips (status 77) only when Xvfb, dbus-daemon or
# python3-gi is missing.
#   portal_xvfb.sh LUMORA LMASM WORK
set -u
lumora="$1"; lmasm="$2"; work="$3"
here="$(cd "$(dirname "$0")" && pwd)"
py=/usr/bin/python3
rm -rf "$work"; mkdir -p "$work/bin"; cd "$work" || exit 1
"$lmasm" "$here/portal.lms" -o portal.lmc || exit 1
"$lmasm" "$here/portal_one.lms" -o one.lmc || exit 1
command -v dbus-daemon >/dev/null || { echo "SKIP: dbus-daemon is not installed"; exit 77; }
"$py" -c 'from gi.repository import Gio' 2>/dev/null || { echo "SKIP: python3-gi is not installed"; exit 77; }

source "$here/xvfb_lib.sh"
bus_pid=""; portal_pid=""
portal_cleanup() {
  [ -n "$portal_pid" ] && kill "$portal_pid" 2>/dev/null
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null
  xvfb_cleanup
}
trap portal_cleanup EXIT
xvfb_start

# zenity's stand-in: records its arguments, answers with one path.
cat >bin/zenity <<'SH'
#!/bin/sh
printf '%s\n' "$@" >>"$(dirname "$0")/../zenity.log"
echo /fallback/chosen.txt
SH
chmod +x bin/zenity
export PATH="$work/bin:$PATH"

# A session bus that starts no services: the only portal on it is the test's own.
cat >bus.conf <<XML
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
XML
: >bus.address
dbus-daemon --config-file=bus.conf --nofork --print-address=3 3>bus.address 2>bus.log &
bus_pid=$!
for _ in $(seq 100); do [ -s bus.address ] && break; sleep 0.05; done
[ -s bus.address ] || { echo "SKIP: dbus-daemon cannot start"; cat bus.log; exit 77; }
export DBUS_SESSION_BUS_ADDRESS="$(head -1 bus.address)"

# Starts the portal service with the answers given (one JSON line each).
portal_start() {
  local extra="$1"; shift
  printf '%s\n' "$@" >answers.json
  : >portal.log; rm -f portal.ready
  "$py" "$here/portal_service.py" portal.log answers.json portal.ready $extra 2>service.err &
  portal_pid=$!
  for _ in $(seq 100); do [ -e portal.ready ] && return 0; sleep 0.05; done
  echo "the portal service never started"; cat service.err; exit 1
}
portal_stop() { kill "$portal_pid" 2>/dev/null; wait "$portal_pid" 2>/dev/null; portal_pid=""; }
# Runs a script to its end; its output in out.txt.
run_script() {
  "$lumora" "$1" >out.txt 2>err.txt &
  run_pid=$!
  for _ in $(seq 300); do kill -0 "$run_pid" 2>/dev/null || break; sleep 0.05; done
  xvfb_wait_exit || { cat out.txt err.txt; exit 1; }
}
fail=0
expect_out() {
  [ "$(cat out.txt)" = "$1" ] || { echo "$2: output"; cat -A out.txt; echo "expected:"; printf '%s\n' "$1"; fail=1; }
  [ "${run_status:-}" = 0 ] || { echo "$2: exit status ${run_status:-none}"; cat err.txt; fail=1; }
}

# The dialogs of portal.lms, each answered in turn.
portal_start "" \
  '{"uris": ["file:///srv/pics/caf%C3%A9%20x.png"], "filter": 0}' \
  '{"uris": ["file:///srv/data/a.txt", "file:///srv/data/b.txt"]}' \
  '{"uris": ["file:///srv/data/draft"]}' \
  '{"response": 1}' \
  '{"uris": ["https://example.com/x.txt"]}'
run_script portal.lmc
expect_out "$(printf 'one [/srv/pics/caf\xe9 x.png] index 1\nmany [/srv/data\r\na.txt\r\nb.txt\r\n]\nsave [/srv/data/draft.txt] index 1\ncancel [CANCEL] index 7\nremote [CANCEL]')" "portal answers"
"$py" - portal.log <<'PY' || fail=1
import json, sys
calls = [json.loads(line) for line in open(sys.argv[1])]
ok = True
def check(what, got, want):
    global ok
    if got != want:
        print("%s: %r, expected %r" % (what, got, want)); ok = False
check("calls", [(c["method"], c["title"], c["parent"]) for c in calls],
      [("OpenFile", "Pick a picture", ""), ("OpenFile", "Several", ""), ("SaveFile", "Save it", ""),
       ("OpenFile", "Cancel me", ""), ("OpenFile", "Remote", "")])
one, many, save, cancel = (c["options"] for c in calls[:4])
check("filters", one["filters"], [["Pictures", [[0, "*.png"], [0, "*.JPG"]]], ["All files", [[0, "*"]]]])
check("current filter", one["current_filter"], ["All files", [[0, "*"]]])
check("open", (one["multiple"], one["modal"], one["accept_label"], "current_folder" in one), (False, True, "_Open", False))
check("multiple", many["multiple"], True)
check("save", (save["current_name"], save["current_folder"], save["accept_label"], "multiple" in save),
      ("draft", "/srv/data", "_Save", False))
check("save filters", save["filters"], [["Text", [[0, "*.txt"]]]])
check("no filter text", cancel["filters"], [["*.*", [[0, "*"]]]])
check("tokens", len({c["options"]["handle_token"] for c in calls}), len(calls))
sys.exit(0 if ok else 1)
PY
portal_stop
[ -e zenity.log ] && { echo "zenity ran beside the portal"; cat zenity.log; fail=1; }

# A portal that goes away while its dialog is open: a cancel, not a wait for ever.
portal_start "" '{"ignore": true}'
"$lumora" one.lmc >out.txt 2>err.txt &
run_pid=$!
for _ in $(seq 200); do [ -s portal.log ] && break; sleep 0.05; done
[ -s portal.log ] || { echo "the dialog never reached the portal"; fail=1; }
portal_stop
xvfb_wait_exit
expect_out "[CANCEL]" "portal gone"
[ -e zenity.log ] && { echo "zenity ran after the portal went"; fail=1; }

# No file chooser on the portal, then no portal at all: zenity answers.
portal_start "--no-chooser"
run_script one.lmc
expect_out "[/fallback/chosen.txt]" "no file chooser"
portal_stop
grep -qx -- "--file-selection" zenity.log || { echo "zenity was not asked"; cat zenity.log; fail=1; }
rm -f zenity.log
run_script one.lmc
expect_out "[/fallback/chosen.txt]" "no portal"
[ -e zenity.log ] || { echo "zenity was not asked without a portal"; fail=1; }
exit $fail
