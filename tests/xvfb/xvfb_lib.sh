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
  local screen="${1:-800x600x24}"
  command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is not installed"; exit 77; }
  for n in $(seq 90 150); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -screen 0 "$screen" -nolisten tcp >xvfb.log 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 50); do
      DISPLAY=":$n" xdpyinfo >/dev/null 2>&1 && break
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.1
    done
    if DISPLAY=":$n" xdpyinfo >/dev/null 2>&1; then export DISPLAY=":$n"; break; fi
    kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; xvfb_pid=""
  done
  [ -n "$xvfb_pid" ] || { echo "SKIP: Xvfb cannot start"; cat xvfb.log; exit 77; }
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
