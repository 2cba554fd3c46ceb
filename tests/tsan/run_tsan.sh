#!/usr/bin/env bash
# Builds the animation ring's test with the thread sanitizer (only the animation unit
# and the clock, so it takes seconds) and runs it; any race report fails the test.
# Arguments: compiler, source root, work folder.
set -euo pipefail
cxx=$1 src=$2 work=$3
mkdir -p "$work"
"$cxx" -std=c++20 -O1 -g -fsanitize=thread -fno-omit-frame-pointer -I"$src" \
  "$src/tests/tsan/anim_rings_tsan.cpp" "$src/present/layers/layer_anim.cpp" "$src/platform/clock.cpp" \
  -o "$work/anim_rings_tsan" -pthread
# A report ends the run with status 66. Without address-space randomisation, so that
# the sanitizer's fixed memory layout fits whatever the kernel would pick.
norandom=()
if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then norandom=(setarch "$(uname -m)" -R); fi
TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1" "${norandom[@]}" "$work/anim_rings_tsan"
