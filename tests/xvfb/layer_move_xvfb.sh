#!/usr/bin/env bash
# A layer moving across the real window: starts Xvfb, runs lumora on layer_move.lms and
# reads the screen after each phase. The script moves the layer itself, then the
# animation thread moves it in three slow steps while the screen is read again and
# again: every picture shows the layer at exactly one of the three places, in order,
# and nothing where it was (no trail). Skips (status 77) only when Xvfb cannot start.
#   layer_move_xvfb.sh LUMORA LMASM WORK
set -u
lumora="$1"; lmasm="$2"; work="$3"
here="$(cd "$(dirname "$0")" && pwd)"
rm -rf "$work"; mkdir -p "$work"; cd "$work" || exit 1
"$lmasm" "$here/layer_move.lms" -o layer_move.lmc || exit 1

source "$here/xvfb_lib.sh"
xvfb_start

"$lumora" layer_move.lmc >out.txt 2>err.txt &
run_pid=$!
fail=0
red=255,0,0 blue=0,0,255
# The colours (r,g,b) at the points x,y of one picture of the root window, in order.
colours() {
  import -window root shot.png || { echo "screenshot failed"; exit 1; }
  local fmt=""
  for xy in "$@"; do fmt="$fmt%[fx:int(255*p{$xy}.r)],%[fx:int(255*p{$xy}.g)],%[fx:int(255*p{$xy}.b)] "; done
  convert shot.png -format "$fmt" info:
}
expect() {
  local want="$1"; shift
  read -r -a got <<<"$(colours "$@")"
  local i=0
  for xy in "$@"; do
    [ "${got[$i]}" = "$want" ] || { echo "pixel $xy: ${got[$i]}, expected $want"; fail=1; }
    i=$((i + 1))
  done
}

xvfb_wait_for phase1
expect $red 20,20 59,59 40,40
expect $blue 19,19 60,60 320,220 639,479
touch go2
xvfb_wait_for phase2
# Moved by the script: the old place shows the screen again.
expect $red 300,200 339,239
expect $blue 20,20 40,40 59,59 299,199 340,240
touch go3
xvfb_wait_for phase3
# The animation thread's steps: the middle of the layer at each of its three places.
places=(320,220 420,320 520,420)
seen=""; last=-1
for _ in $(seq 80); do
  read -r -a got <<<"$(colours "${places[@]}" 10,10 639,479)"
  [ "${got[3]}" = $blue ] && [ "${got[4]}" = $blue ] || { echo "the screen changed: ${got[*]}"; fail=1; break; }
  at=-1; count=0
  for i in 0 1 2; do
    case "${got[$i]}" in
      "$red") at=$i; count=$((count + 1)) ;;
      "$blue") ;;
      *) echo "place ${places[$i]}: ${got[$i]}"; fail=1 ;;
    esac
  done
  if [ "$count" != 1 ]; then echo "the layer at $count places at once: ${got[*]}"; fail=1; break; fi
  if [ "$at" -lt "$last" ]; then echo "the layer went back from place $last to $at"; fail=1; break; fi
  [ "$at" != "$last" ] && seen="$seen$at"
  last=$at
  [ "$at" = 2 ] && break
  sleep 0.2
done
if [ "$seen" != 012 ]; then echo "places seen in order: '$seen', expected 012"; fail=1; fi
# It stays at the end of the line, the whole layer and nothing around it.
sleep 0.5
expect $red 500,400 539,439 520,420
expect $blue 499,399 540,440 320,220 420,320
exit $fail
