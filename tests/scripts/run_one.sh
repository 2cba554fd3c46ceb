#!/usr/bin/env bash
# Runs one end-to-end script test (run_script.sh) and compares standard output,
# standard error and exit status with the expectations:
#   NAME.out     expected standard output (empty when missing)
#   NAME.err     expected standard error (empty when missing)
#   NAME.status  expected exit status (0 when missing)
# and the NAME.args, NAME.setup and NAME.run that run_script.sh reads.
#   run_one.sh LUMORA LMASM SRC WORK_ROOT
set -u
lumora="$1"; lmasm="$2"; src="$3"; work_root="$4"
name="$(basename "$src" .lms)"
dir="$(dirname "$src")"
work="$work_root/$name"
"$(dirname "$0")/run_script.sh" "$lumora" "$lmasm" "$src" "$work" || exit 1
status="$(cat "$work/actual.status")"
want_status=0
[ -f "$dir/$name.status" ] && want_status="$(tr -d '[:space:]' < "$dir/$name.status")"
fail=0
expect() { if [ -f "$1" ]; then cat "$1"; fi; }
cd "$work" || exit 1
if ! diff -u <(expect "$dir/$name.out") actual.out; then echo "standard output differs"; fail=1; fi
if ! diff -u <(expect "$dir/$name.err") actual.err; then echo "standard error differs"; fail=1; fi
if [ "$status" != "$want_status" ]; then echo "exit status $status, expected $want_status"; fail=1; fi
exit $fail
