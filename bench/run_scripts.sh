#!/usr/bin/env bash
# Script benchmarks: each bench/scripts/NAME.lms is assembled and run, and the same
# program in Lua (NAME.lua, with lua5.4) is timed in the same run for comparison.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${LUMORA_BUILD_DIR:-$here/build}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
runs="${BENCH_RUNS:-5}"
# The best of several runs: the machine's other load only ever adds time.
seconds() {
  local best="" t0 t1 t
  for _ in $(seq "$runs"); do
    t0=$(date +%s.%N); "$@" > /dev/null; t1=$(date +%s.%N)
    t=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}
for src in "$here"/bench/scripts/*.lms; do
  name="$(basename "$src" .lms)"
  "$build/lmasm" "$src" -o "$work/$name.lmc"
  "$build/lumora_script_bench" "$work/$name.lmc"
  ours=$(seconds "$build/lumora" "$work/$name.lmc")
  line="$name: lumora $(printf '%.3f' "$ours") s"
  if command -v lua5.4 > /dev/null && [ -f "$here/bench/scripts/$name.lua" ]; then
    theirs=$(seconds lua5.4 "$here/bench/scripts/$name.lua")
    line="$line, lua $(printf '%.3f' "$theirs") s, ratio $(printf '%.2f' "$(echo "$ours / $theirs" | bc -l)")"
  fi
  echo "$line"
done
