#!/usr/bin/env bash
# Runs every end-to-end script (NAME.lms in the script folders given) twice, with the
# decoded records and without them (LUMORA_DECODE=0: every word the general way),
# and fails when standard output, standard error or exit status differ at all.
#   both_ways.sh LUMORA LMASM WORK_ROOT FOLDER...
set -u
lumora="$1"; lmasm="$2"; work_root="$3"
shift 3
run_script="$(dirname "$0")/run_script.sh"
limit="${BOTH_WAYS_SECONDS:-120}"  # a run that hangs in one way counts as a difference
rm -rf "$work_root"; mkdir -p "$work_root"
checked=0 failed=0
for folder in "$@"; do
  for src in "$folder"/*.lms; do
    [ -f "$src" ] || continue
    name="$(basename "$src" .lms)"
    label="$(basename "$folder")/$name"
    # Both runs use the same scratch folder, so that paths a script prints agree.
    work="$work_root/$(basename "$folder")/$name"
    kept="$work_root/$(basename "$folder")/$name.decoded"
    if ! env -u LUMORA_DECODE timeout "$limit" "$run_script" "$lumora" "$lmasm" "$src" "$work"; then
      echo "$label: could not run"; failed=$((failed + 1)); continue
    fi
    mkdir -p "$kept"; mv "$work"/actual.* "$kept"/
    if ! LUMORA_DECODE=0 timeout "$limit" "$run_script" "$lumora" "$lmasm" "$src" "$work"; then
      echo "$label: could not run without the decoded records"; failed=$((failed + 1)); continue
    fi
    checked=$((checked + 1))
    same=1
    for part in out err status; do
      if ! cmp -s "$kept/actual.$part" "$work/actual.$part"; then
        echo "$label: $part differs without the decoded records"
        diff -u "$kept/actual.$part" "$work/actual.$part" | head -20
        same=0
      fi
    done
    [ "$same" = 1 ] || failed=$((failed + 1))
  done
done
echo "both ways: $checked scripts compared, $failed differ or failed"
[ "$checked" -gt 0 ] && [ "$failed" = 0 ]
