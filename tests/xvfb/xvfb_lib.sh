# Shared by the Xvfb tests (sourced): starts Xvfb on a free display number, exports
# DISPLAY and the leak suppressions, and ends every process it or the test started
# (by id) on exit. A test sets run_pid to the lumora it starts.
#   xvfb_start [SCREEN]   skips the test (status 77) only when Xvfb cannot start
xvfb_here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
xvfb_pid=""; run_pid=""
xvfb_cleanup() {
  [ -n "$run_pid" ] && kill "$run_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
}
trap xvfb_cleanup EXIT

xvfb_start() {
  local screen="${1:-800x600x24}" n=""
  command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is not installed"; exit 77; }
  # The server picks a free display itself and writes its number, so that tests
  # starting at the same moment never share one; -noreset keeps what a client set on
  # the root window after that client has gone.
  : >xvfb.display
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset >xvfb.log 2>&1 3>xvfb.display &
  xvfb_pid=$!
  for _ in $(seq 100); do
    n="$(tr -dc 0-9 <xvfb.display)"
    [ -n "$n" ] && DISPLAY=":$n" xdpyinfo >/dev/null 2>&1 && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$n" ] || ! kill -0 "$xvfb_pid" 2>/dev/null || ! DISPLAY=":$n" xdpyinfo >/dev/null 2>&1; then
    echo "SKIP: Xvfb cannot start"; cat xvfb.log; exit 77
  fi
  export DISPLAY=":$n"
  unset LUMORA_VIDEO WAYLAND_DISPLAY
  # Under the sanitizers: leaks inside the display libraries are theirs.
  export LSAN_OPTIONS="suppressions=$xvfb_here/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
}

# Waits until the program's standard output (out.txt) holds the text.
xvfb_wait_for() {
  for _ in $(seq 200); do
    grep -q "$1" out.txt && { sleep 0.3; return 0; }
    kill -0 "$run_pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "never reached $1"; cat out.txt err.txt; exit 1
}

# Waits up to five seconds for the program to end; its exit status in run_status.
xvfb_wait_exit() {
  for _ in $(seq 100); do kill -0 "$run_pid" 2>/dev/null || break; sleep 0.05; done
  if kill -0 "$run_pid" 2>/dev/null; then echo "still running"; run_status=""; return 1; fi
  wait "$run_pid"; run_status=$?; run_pid=""
}

# Expects an image file of the size (WxH) with the colour (r,g,b) at each x,y; sets
# fail=1 where it differs.
xvfb_check_image() {
  local file="$1" size="$2" want="$3" got; shift 3
  got="$(identify -format '%wx%h' "$file" 2>/dev/null)"
  [ "$got" = "$size" ] || { echo "$file: size $got, expected $size"; fail=1; return; }
  for xy in "$@"; do
    got="$(convert "$file" -format "%[fx:int(255*p{$xy}.r)],%[fx:int(255*p{$xy}.g)],%[fx:int(255*p{$xy}.b)]" info:)"
    [ "$got" = "$want" ] || { echo "$file pixel $xy: $got, expected $want"; fail=1; }
  done
}
