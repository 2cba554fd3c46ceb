#!/usr/bin/env bash
# The cipher and INI benchmarks beside OpenSSL's own figures, in the same run.
set -eu
cd "$(dirname "$0")/.."
build/bench/lumora_bench --benchmark_filter='Aes128|Rc4|IniGet'
openssl speed -elapsed -seconds 2 -bytes 16384 -evp aes-128-ecb 2>/dev/null | tail -1
openssl speed -elapsed -seconds 2 -bytes 16384 -provider default -provider legacy -evp rc4 2>/dev/null | tail -1
