#!/usr/bin/env bash
# Runs one end-to-end script in a fresh scratch folder WORK: assembles NAME.lms, runs
# NAME.setup there, then lumora on it (or NAME.run), and leaves what it printed in
# WORK/actual.out and WORK/actual.err and its exit status in WORK/actual.status.
#   run_script.sh LUMORA LMASM SRC WORK
#   NAME.args    extra command-line words after the script (optional)
#   NAME.setup   shell commands run in the scratch folder first (optional)
#   NAME.run     shell commands run in place of `lumora NAME.lmc` (optional), with
#                LUMORA, LMASM, LMBIND and MAKE_QZ (the archive writer) set
# Exits non-zero, with a line saying why, when the script could not be made ready.
set -u
lumora="$1"; lmasm="$2"; src="$3"; work="$4"
name="$(basename "$src" .lms)"
dir="$(cd "$(dirname "$src")" && pwd)"
src="$dir/$name.lms"
here="$(cd "$(dirname "$0")" && pwd)"
rm -rf "$work"; mkdir -p "$work"
cd "$work" || exit 1
export LMASM="$lmasm" LUMORA="$lumora" LMBIND="$(dirname "$lumora")/lmbind" MAKE_QZ="$here/make_qz.py" SRC_DIR="$dir"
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
echo $? > actual.status
