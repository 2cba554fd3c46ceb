#!/usr/bin/env bash
# The input intake's benchmarks, each beside its peer in the same run:
# - on Xvfb, the time from a key event pushed into SDL's queue until the entry is in the
#   input queue (lumora_bench BM_InputEventLatency), against SDL alone handing the same
#   events from one thread to an event loop (lumora_input_peer);
# - the instructions the intake adds to an interpreter step while no event arrives:
#   callgrind counts one iteration of the loop benchmark with no window and with the
#   window open and its intake ready (headless), at two sizes each.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${LUMORA_BUILD_DIR:-$here/build}"
work="$(mktemp -d)"
cd "$work"
source "$here/tests/xvfb/xvfb_lib.sh"
trap 'xvfb_cleanup; rm -rf "$work"' EXIT
set +eu
xvfb_start
set -eu
unset LUMORA_VIDEO
"$build/bench/lumora_bench" --benchmark_filter=BM_Input
"$build/lumora_input_peer"

instructions() {
  LUMORA_VIDEO=headless valgrind --tool=callgrind --callgrind-out-file="$work/$1.out" \
    "$build/lumora" "$work/$1.lmc" 2>&1 > /dev/null | awk '/Collected/ {print $NF}'
}
for n in 100000 200000; do
  sed "s/10000000/$n/" "$here/bench/scripts/loop.lms" > "loop$n.lms"
  { echo "windowmaximize"; echo "consolewrite var_winhandle(), \"\\n\""; cat "loop$n.lms"; } > "window$n.lms"
  "$build/lmasm" "loop$n.lms" -o "loop$n.lmc"
  "$build/lmasm" "window$n.lms" -o "window$n.lmc"
done
for name in loop window; do
  a=$(instructions "${name}100000") b=$(instructions "${name}200000")
  echo "$name: $(echo "($b - $a) / 100000" | bc -l | xargs printf '%.2f') instructions per iteration"
done
