#!/usr/bin/env bash
# Instruction counts of the interpreter, steadier than times: callgrind runs smaller
# forms of the loop, fib and string benchmarks at two sizes each, and the difference
# gives the instructions of one loop iteration, one fib call and one string round,
# without start-up.
# Needs valgrind and build/lmasm (scripts/setup builds it). With lua5.4 installed, the
# Lua peers are counted the same way, beside them: the loop as written (a global total)
# and with both variables local, and fib.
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
# Every shape of the loop (loop.lms, loop_at.lms, ...).
loops=()
for src in "$here"/bench/scripts/loop*.lms; do
  loops+=("$(basename "$src" .lms)")
  for n in 100000 200000; do
    sed "s/10000000/$n/" "$src" > "$work/$(basename "$src" .lms)$n.lms"
    "$build/lmasm" "$work/$(basename "$src" .lms)$n.lms" -o "$work/$(basename "$src" .lms)$n.lmc"
  done
done
for n in 18 20; do
  sed "s/fib(27)/fib($n)/" "$here/bench/scripts/fib.lms" > "$work/fib$n.lms"
  "$build/lmasm" "$work/fib$n.lms" -o "$work/fib$n.lmc"
done
for n in 10000 20000; do
  sed "s/100000/$n/" "$here/bench/scripts/deep.lms" > "$work/deep$n.lms"
  "$build/lmasm" "$work/deep$n.lms" -o "$work/deep$n.lmc"
done
for n in 100000 200000; do
  sed "s/1000000/$n/" "$here/bench/scripts/strings.lms" > "$work/strings$n.lms"
  "$build/lmasm" "$work/strings$n.lms" -o "$work/strings$n.lmc"
done
"$build/lmasm" "$here/bench/scripts/empty.lms" -o "$work/empty.lmc"
e=$(instructions empty)
f1=$(instructions fib18) f2=$(instructions fib20)
# fib(n) makes 2 fib(n + 1) - 1 calls: 8361 for n = 18, 21891 for n = 20.
echo "empty: $e instructions from start to exit"
for name in "${loops[@]}"; do
  l1=$(instructions "${name}100000") l2=$(instructions "${name}200000")
  echo "$name: $(echo "($l2 - $l1) / 100000" | bc -l | xargs printf '%.1f') instructions per iteration"
done
echo "fib: $(echo "($f2 - $f1) / (21891 - 8361)" | bc -l | xargs printf '%.1f') instructions per call"
if command -v lua5.4 > /dev/null; then
  # lua_instructions FILE: the instructions callgrind counts for one run of FILE.
  lua_instructions() {
    valgrind --tool=callgrind --callgrind-out-file="$work/lua.out" lua5.4 "$1" 2>&1 > /dev/null |
      awk '/Collected/ {print $NF}'
  }
  for n in 100000 200000; do
    sed "s/10000000/$n/" "$here/bench/scripts/loop.lua" > "$work/loop$n.lua"
    sed "s/^total = 0/local total = 0/" "$work/loop$n.lua" > "$work/loop_local$n.lua"
  done
  for n in 18 20; do sed "s/fib(27)/fib($n)/" "$here/bench/scripts/fib.lua" > "$work/fib$n.lua"; done
  for name in loop loop_local; do
    l1=$(lua_instructions "$work/${name}100000.lua") l2=$(lua_instructions "$work/${name}200000.lua")
    echo "lua $name: $(echo "($l2 - $l1) / 100000" | bc -l | xargs printf '%.1f') instructions per iteration"
  done
  g1=$(lua_instructions "$work/fib18.lua") g2=$(lua_instructions "$work/fib20.lua")
  echo "lua fib: $(echo "($g2 - $g1) / (21891 - 8361)" | bc -l | xargs printf '%.1f') instructions per call"
fi
s1=$(instructions strings100000) s2=$(instructions strings200000)
echo "strings: $(echo "($s2 - $s1) / 100000" | bc -l | xargs printf '%.1f') instructions per round"
d1=$(instructions deep10000) d2=$(instructions deep20000)
# The same for every level at any depth, when a lookup does not grow with the depth.
echo "deep: $(echo "($d2 - $d1) / 10000" | bc -l | xargs printf '%.1f') instructions per level"
