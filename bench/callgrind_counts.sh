#!/usr/bin/env bash
# Instruction counts of the interpreter, steadier than times: callgrind runs smaller
# forms of the loop and fib benchmarks at two sizes each, and the difference gives
# the instructions of one loop iteration and of one fib call, without start-up.
# Needs valgrind and build/lmasm (scripts/setup builds it).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${LUMORA_BUILD_DIR:-$here/build}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# instructions NAME: the instructions callgrind counts for one run of NAME.lmc.
instructions() {
  LUMORA_VIDEO=headless valgrind --tool=callgrind --callgrind-out-file="$work/$1.out" \
    "$build/lumora" "$work/$1.lmc" 2>&1 > /dev/null | awk '/Collected/ {print $NF}'
}
for n in 100000 200000; do
  sed "s/10000000/$n/" "$here/bench/scripts/loop.lms" > "$work/loop$n.lms"
  "$build/lmasm" "$work/loop$n.lms" -o "$work/loop$n.lmc"
done
for n in 18 20; do
  sed "s/fib(27)/fib($n)/" "$here/bench/scripts/fib.lms" > "$work/fib$n.lms"
  "$build/lmasm" "$work/fib$n.lms" -o "$work/fib$n.lmc"
done
"$build/lmasm" "$here/bench/scripts/empty.lms" -o "$work/empty.lmc"
e=$(instructions empty)
l1=$(instructions loop100000) l2=$(instructions loop200000)
f1=$(instructions fib18) f2=$(instructions fib20)
# fib(n) makes 2 fib(n + 1) - 1 calls: 8361 for n = 18, 21891 for n = 20.
echo "empty: $e instructions from start to exit"
echo "loop: $(echo "($l2 - $l1) / 100000" | bc -l | xargs printf '%.1f') instructions per iteration"
echo "fib: $(echo "($f2 - $f1) / (21891 - 8361)" | bc -l | xargs printf '%.1f') instructions per call"
