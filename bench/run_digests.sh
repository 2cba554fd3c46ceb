#!/usr/bin/env bash
# Digest throughput of the program's digest unit (64 MB a call) beside
# `openssl speed -bytes 16384` for the same digests, measured in the same run.
# Builds nothing: run scripts/setup first.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${LUMORA_BUILD_DIR:-build}"
ours=$("$build/bench/lumora_bench" --benchmark_filter='BM_Digest' --benchmark_min_time=2 --benchmark_format=csv 2>/dev/null)
printf '%-8s %12s %12s %7s\n' digest "ours MB/s" "openssl MB/s" ratio
for pair in md5:Md5 sha1:Sha1 sha256:Sha256; do
  alg=${pair%%:*}; name=${pair##*:}
  mine=$(printf '%s\n' "$ours" | awk -F, -v n="\"BM_Digest$name\"" '$1 == n { print $6 }')
  peer=$(openssl speed -mr -seconds 3 -bytes 16384 -evp "$alg" 2>/dev/null | awk -F: '/^\+F:/ { print $4 }')
  awk -v a="$alg" -v m="$mine" -v p="$peer" 'BEGIN { printf "%-8s %12.0f %12.0f %7.2f\n", a, m / 1e6, p / 1e6, m / p }'
done
