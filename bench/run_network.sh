#!/usr/bin/env bash
# Network benchmarks against curl in the same run, from servers on 127.0.0.1 that the
# script starts and ends itself (the web server of the network tests, pyftpdlib):
#   1 GB (BENCH_BYTES) downloaded to a file and to /dev/null through `http "getfile"`,
#   through an "http:" name (filecopy), and the same for FTP, against `curl -o`;
#   and the peak memory of each lumora download above that of a script that does nothing.
# The programs take turns, BENCH_RUNS times each (default 3); the best time is kept.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/bench/timing.sh"
bench_start
runs="${BENCH_RUNS:-3}"
bytes="${BENCH_BYTES:-1073741824}"
unset http_proxy https_proxy ftp_proxy all_proxy HTTP_PROXY HTTPS_PROXY FTP_PROXY ALL_PROXY
py=/usr/bin/python3

pids=()
stop_servers() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap stop_servers EXIT
mkdir -p www uploads ftp
head -c "$bytes" /dev/zero > ftp/big.bin
"$py" "$here/tests/net/http_server.py" "$work/www" "$work/uploads" http.port &
pids+=($!)
"$py" -m pyftpdlib -i 127.0.0.1 -p 0 -u bench -P bench -d "$work/ftp" >ftp.log 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s http.port ] && grep -q "starting FTP server" ftp.log && break; sleep 0.05; done
ftp_port="$(sed -n 's/.*starting FTP server on 127\.0\.0\.1:\([0-9]*\).*/\1/p' ftp.log)"
http_url="http://127.0.0.1:$(cat http.port)/big/$bytes"
ftp_url="ftp://bench:bench@127.0.0.1:$ftp_port/big.bin"

script() {  # name, text
  printf '%s\n' "$2" > "$1.lms"
  "$build/lmasm" "$1.lms" -o "$1.lmc"
}
script nothing 'consolewrite ""'
script http_file "n = http(\"getfile\", \"$http_url\", \"out.bin\")"
script http_null "n = http(\"getfile\", \"$http_url\", \"/dev/null\")"
script http_name "n = filecopy(\"$http_url\", \"out.bin\")"
script ftp_file "ftp \"user\", \"bench\"
ftp \"password\", \"bench\"
ftp \"open\", \"127.0.0.1\", $ftp_port
n = ftp(\"getfile\", \"big.bin\", \"out.bin\")"
script ftp_null "ftp \"user\", \"bench\"
ftp \"password\", \"bench\"
ftp \"open\", \"127.0.0.1\", $ftp_port
n = ftp(\"getfile\", \"big.bin\", \"/dev/null\")"
script ftp_name "n = filecopy(\"$ftp_url\", \"out.bin\")"

# Each download must bring every byte, or its time says nothing.
check_size() { [ "$(stat -c %s out.bin)" = "$bytes" ] || { echo "$1: out.bin has $(stat -c %s out.bin) bytes"; exit 1; }; }
for s in http_file http_name ftp_file ftp_name; do rm -f out.bin; "$build/lumora" "$s.lmc"; check_size "$s"; done

mb=$((bytes / 1048576))
compare "http getfile, $mb MB to a file" "$build/lumora" http_file.lmc -- curl -s -o out.bin "$http_url"
compare "http getfile, $mb MB to /dev/null" "$build/lumora" http_null.lmc -- curl -s -o /dev/null "$http_url"
compare "http: name (filecopy), $mb MB to a file" "$build/lumora" http_name.lmc -- curl -s -o out.bin "$http_url"
compare "ftp getfile, $mb MB to a file" "$build/lumora" ftp_file.lmc -- curl -s -o out.bin "$ftp_url"
compare "ftp getfile, $mb MB to /dev/null" "$build/lumora" ftp_null.lmc -- curl -s -o /dev/null "$ftp_url"
compare "ftp: name (filecopy), $mb MB to a file" "$build/lumora" ftp_name.lmc -- curl -s -o out.bin "$ftp_url"

base=$(/usr/bin/time -f %M "$build/lumora" nothing.lmc 2>&1 >/dev/null | tail -1)
for s in http_file http_null http_name ftp_file ftp_null ftp_name; do
  peak=$(/usr/bin/time -f %M "$build/lumora" "$s.lmc" 2>&1 >/dev/null | tail -1)
  echo "memory $s: $(( (peak - base) / 1024 )) MB above start-up ($peak KB peak, $base KB for nothing)"
done
