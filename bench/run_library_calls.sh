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
# The four programs take turns and the best time of each is kept: other load on the
# machine only ever adds time, and taking turns shares it out evenly.
ours="" ours_loop="" theirs="" theirs_loop=""
for _ in $(seq "$runs"); do
  t=$(seconds "$build/lumora" calls.lmc); if less "$t" "$ours"; then ours=$t; fi
  t=$(seconds /usr/bin/python3 calls.py); if less "$t" "$theirs"; then theirs=$t; fi
  t=$(seconds "$build/lumora" loop.lmc); if less "$t" "$ours_loop"; then ours_loop=$t; fi
  t=$(seconds /usr/bin/python3 loop.py); if less "$t" "$theirs_loop"; then theirs_loop=$t; fi
done
per() { echo "($1 - $2) * 1000" | bc -l; }  # nanoseconds per call of a million
printf 'calls: lumora %.3f s (loop alone %.3f s), python ctypes %.3f s (loop alone %.3f s)\n' \
  "$ours" "$ours_loop" "$theirs" "$theirs_loop"
printf 'one call: lumora %.0f ns, ctypes %.0f ns, ratio %.2f\n' "$(per "$ours" "$ours_loop")" \
  "$(per "$theirs" "$theirs_loop")" "$(echo "($ours - $ours_loop) / ($theirs - $theirs_loop)" | bc -l)"
# Instructions, steadier than times on a loaded machine: the same programs at 100,000
# calls under callgrind, the loop alone subtracted.
if command -v valgrind > /dev/null; then
  for f in calls.lms loop.lms calls.py loop.py; do sed -i 's/1000000/100000/' "$f"; done
  "$build/lmasm" calls.lms -o calls.lmc
  "$build/lmasm" loop.lms -o loop.lmc
  count() { valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 | sed -n 's/.*refs: *//p' | tr -d ,; }
  a=$(count "$build/lumora" calls.lmc); b=$(count "$build/lumora" loop.lmc)
  c=$(count /usr/bin/python3 calls.py); d=$(count /usr/bin/python3 loop.py)
  printf 'instructions of one call: lumora %d, ctypes %d, ratio %.2f\n' $(((a - b) / 100000)) \
    $(((c - d) / 100000)) "$(echo "($a - $b) / ($c - $d)" | bc -l)"
fi
