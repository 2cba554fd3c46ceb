#!/usr/bin/env bash
# File benchmarks, each against a peer in the same run; the data is made here.
#   lines: 100 MB of text lines written with filewriteline, against Lua's io write
#   csv:   filegetarray of a 50 MB CSV, against Python's csv module reading it into a list
# The programs take turns, BENCH_RUNS times each (default 5); the best time is kept.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/bench/timing.sh"
bench_start

line="the quick brown fox jumps over the lazy dog 0123456789 abcdefghij"  # 66 bytes + CR LF
count=1500000  # 102 MB
cat > lines.lms <<LMS
h = filecreate("out.txt")
i = 0
again:
  filewriteline \$h, "$line"
  inc i
  if \$i < $count goto again
fileclose \$h
LMS
"$build/lmasm" lines.lms -o lines.lmc
cat > lines.lua <<LUA
local f = io.open("out_lua.txt", "wb")
local line = "$line"
for i = 1, $count do f:write(line, "\r\n") end
f:close()
LUA
compare lines "$build/lumora" lines.lmc -- lua5.4 lines.lua

python3 - <<'PY'
import csv, random
r = random.Random(7)
with open("big.csv", "w", newline="") as f:
    w = csv.writer(f)
    size = 0
    while f.tell() < 50 << 20:
        w.writerow([r.randrange(100000), "name %d" % r.randrange(1000), "a, \"quoted\" text", r.random(), "plain"])
PY
printf 'rows = filegetarray("big.csv")\n' > csv.lms
"$build/lmasm" csv.lms -o csv.lmc
printf 'import csv\nrows = list(csv.reader(open("big.csv", newline="")))\n' > csv_read.py
compare csv "$build/lumora" csv.lmc -- python3 csv_read.py
