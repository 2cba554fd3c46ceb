# Timing helpers of the bench scripts, sourced by them: `seconds CMD...` times one
# run, `less A B` says whether A < B (true when B is empty), `compare NAME OURS... --
# THEIRS...` takes turns $runs times and prints the best of each and their ratio;
# `bench_start` (with $here set) takes the build folder ($build), the turns ($runs:
# BENCH_RUNS, default 5) and a scratch folder ($work, removed at exit) made the
# current one, windows headless.
bench_start() {
  build="${LUMORA_BUILD_DIR:-$here/build}"
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  runs="${BENCH_RUNS:-5}"
  cd "$work"
  export LUMORA_VIDEO=headless
}
seconds() { local t0 t1; t0=$(date +%s.%N); "$@" > /dev/null; t1=$(date +%s.%N); echo "$t1 - $t0" | bc -l; }
less() { [ -z "$2" ] || [ "$(echo "$1 < $2" | bc -l)" = 1 ]; }
compare() {  # name, our command..., --, their command...
  local name="$1"; shift
  local ours_cmd=() theirs_cmd=()
  while [ "$1" != "--" ]; do ours_cmd+=("$1"); shift; done
  shift; theirs_cmd=("$@")
  local ours="" theirs="" t
  for _ in $(seq "$runs"); do
    t=$(seconds "${ours_cmd[@]}"); if less "$t" "$ours"; then ours=$t; fi
    t=$(seconds "${theirs_cmd[@]}"); if less "$t" "$theirs"; then theirs=$t; fi
  done
  echo "$name: lumora $(printf '%.3f' "$ours") s, peer $(printf '%.3f' "$theirs") s, ratio $(printf '%.2f' "$(echo "$ours / $theirs" | bc -l)")"
}
