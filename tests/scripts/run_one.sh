#!/usr/bin/env bash
# Runs one end-to-end script test: assemble NAME.lms, run lumora on it in a scratch
# folder, compare standard output, standard error and exit status with the expectations.
#   NAME.out     expected standard output (empty when missing)
#   NAME.err     expected standard error (empty when missing)
#   NAME.status  expected exit status (0 when missing)
#   NAME.args    extra command-line words after the script (optional)
#   NAME.setup   shell commands run in the scratch folder first (optional)
#   NAME.run     shell commands run in place of `lumora NAME.lmc` (optional), with
#                LUMORA, LMASM, LMBIND and MAKE_QZ (the archive writer) set
set -u
lumora="$1"; lmasm="$2"; src="$3"; work_root="$4"
name="$(basename "$src" .lms)"
dir="$(dirname "$src")"
work="$work_root/$name"
rm -rf "$work"; mkdir -p "$work"
cd "$work" || exit 1
export LMASM="$lmasm" LUMORA="$lumora" LMBIND="$(dirname "$lumora")/lmbind" MAKE_QZ="$dir/make_qz.py" SRC_DIR="$dir"
"$lmasm" "$src" -o "$name.lmc" || { echo "assembly failed"; exit 1; }
if [ -f "$dir/$name.setup" ]; then
  bash "$dir/$name.setup" || { echo "setup failed"; exit 1; }
fi
args=()
if [ -f "$dir/$name.args" ]; then read -r -a args < "$dir/$name.args"; fi
if [ -f "$dir/$name.run" ]; then
  bash "$dir/$name.run" > actual.out 2> actual.err < /dev/null
else
  "$lumora" "$name.lmc" "${args[@]}" > actual.out 2> actual.err < /dev/null
fi
status=$?
want_status=0
[ -f "$dir/$name.status" ] && want_status="$(tr -d '[:space:]' < "$dir/$name.status")"
fail=0
expect() { if [ -f "$1" ]; then cat "$1"; fi; }
if ! diff -u <(expect "$dir/$name.out") actual.out; then echo "standard output differs"; fail=1; fi
if ! diff -u <(expect "$dir/$name.err") actual.err; then echo "standard error differs"; fail=1; fi
if [ "$status" != "$want_status" ]; then echo "exit status $status, expected $want_status"; fail=1; fi
exit $fail
