#!/usr/bin/env bash
# Fades in a real window: starts Xvfb, runs lumora on fades.lms, and checks the
# screen after a wipe stopped half way (left half new, right half old, though the
# picture already holds the new image) and at a blend's middle step. Skips (status
# 77) only when Xvfb cannot start.
#   fades_xvfb.sh LUMORA LMASM WORK
set -u
lumora="$1"; lmasm="$2"; work="$3"
here="$(cd "$(dirname "$0")" && pwd)"
rm -rf "$work"; mkdir -p "$work"; cd "$work" || exit 1
"$lmasm" "$here/fades.lms" -o fades.lmc || exit 1

source "$here/xvfb_lib.sh"
xvfb_start

"$lumora" fades.lmc >out.txt 2>err.txt &
run_pid=$!
fail=0
check() {
  import -window root shot.png || { echo "screenshot failed"; exit 1; }
  local want="$1"; shift
  for xy in "$@"; do
    got="$(convert shot.png -format "%[fx:int(255*p{$xy}.r)],%[fx:int(255*p{$xy}.g)],%[fx:int(255*p{$xy}.b)]" info:)"
    if [ "$got" != "$want" ]; then echo "pixel $xy: $got, expected $want"; fail=1; fi
  done
}

xvfb_wait_for phase1
grep -q "phase1 16711680" out.txt || { echo "the picture does not hold the new image"; cat out.txt; fail=1; }
# 40 of 80 columns of 8 pixels revealed.
check 255,0,0 0,0 319,479 100,240
check 0,0,0 320,0 639,479 500,240
touch go2
xvfb_wait_for phase2
# Step 32 of 64: white mixed half into red.
check 255,127,127 0,0 639,479 320,240
xdotool search --name "Lumora fade test" windowclose 2>/dev/null || true
if ! xvfb_wait_exit; then echo "still running after the close"; fail=1
elif [ "$run_status" != 0 ]; then echo "exit status $run_status"; cat err.txt; fail=1; fi
exit $fail
