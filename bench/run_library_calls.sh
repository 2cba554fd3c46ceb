#!/usr/bin/env bash
# Library calls: a million calls of a bound function of two integers (ct_add of the
# test library, build/tests/calltest.so) from a script, against the same calls through
# Python's ctypes in the same run. Each side also runs its loop without the call, so
# the time of one call is the difference divided by the million.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/bench/timing.sh"
bench_start
cp "$build/tests/calltest.so" .
cat > calls.lms <<'LMS'
dllsetup "calltest.so", "int", "ct_add", "int", "int"
i = 0
again:
  x = ct_add($i, 2)
  inc i
  if $i < 1000000 goto again
LMS
cat > loop.lms <<'LMS'
i = 0
again:
  x = $i + 2
  inc i
  if $i < 1000000 goto again
LMS
cat > calls.py <<'PY'
import ctypes
f = ctypes.CDLL("./calltest.so").ct_add
f.argtypes = (ctypes.c_int, ctypes.c_int)
f.restype = ctypes.c_int
i = 0
while i < 1000000:
    x = f(i, 2)
    i += 1
PY
cat > loop.py <<'PY'
import ctypes
i = 0
while i < 1000000:
    x = i + 2
    i += 1
PY
"$build/lmasm" calls.lms -o calls.lmc
"$build/lmasm" loop.lms -o loop.lmc
best() { local b="" t; for _ in $(seq "$runs"); do t=$(seconds "$@"); if less "$t" "$b"; then b=$t; fi; done; echo "$b"; }
ours=$(best "$build/lumora" calls.lmc); ours_loop=$(best "$build/lumora" loop.lmc)
theirs=$(best /usr/bin/python3 calls.py); theirs_loop=$(best /usr/bin/python3 loop.py)
per() { echo "($1 - $2) * 1000" | bc -l; }  # nanoseconds per call of a million
printf 'calls: lumora %.3f s (loop alone %.3f s), python ctypes %.3f s (loop alone %.3f s)\n' \
  "$ours" "$ours_loop" "$theirs" "$theirs_loop"
printf 'one call: lumora %.0f ns, ctypes %.0f ns, ratio %.2f\n' "$(per "$ours" "$ours_loop")" \
  "$(per "$theirs" "$theirs_loop")" "$(echo "($ours - $ours_loop) / ($theirs - $theirs_loop)" | bc -l)"
