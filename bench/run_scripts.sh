#!/usr/bin/env bash
# Script benchmarks: each bench/scripts/NAME.lms is assembled and run, and the same
# program in Lua (NAME.lua, with lua5.4) is timed in the same run for comparison.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${LUMORA_BUILD_DIR:-$here/build}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
runs="${BENCH_RUNS:-9}"
. "$here/bench/timing.sh"
have_lua=0
command -v lua5.4 > /dev/null && have_lua=1
for src in "$here"/bench/scripts/*.lms; do
  name="$(basename "$src" .lms)"
  "$build/lmasm" "$src" -o "$work/$name.lmc"
  "$build/lumora_script_bench" "$work/$name.lmc"
  # A shape of another script (loop_at: loop written another way) has that script's peer.
  lua_src="$here/bench/scripts/$name.lua"
  [ -f "$lua_src" ] || lua_src="$here/bench/scripts/${name%%_*}.lua"
  # The two programs take turns, and the best time of each is kept: the machine's
  # other load only ever adds time, and taking turns shares it out evenly.
  ours="" theirs=""
  for _ in $(seq "$runs"); do
    t=$(seconds "$build/lumora" "$work/$name.lmc")
    if less "$t" "$ours"; then ours=$t; fi
    if [ "$have_lua" = 1 ] && [ -f "$lua_src" ]; then
      t=$(seconds lua5.4 "$lua_src")
      if less "$t" "$theirs"; then theirs=$t; fi
    fi
  done
  line="$name: lumora $(printf '%.3f' "$ours") s"
  if [ -n "$theirs" ]; then
    line="$line, lua $(printf '%.3f' "$theirs") s, ratio $(printf '%.2f' "$(echo "$ours / $theirs" | bc -l)")"
  fi
  echo "$line"
done
