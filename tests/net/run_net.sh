#!/usr/bin/env bash
# Runs one network script against servers on 127.0.0.1 that it starts itself: the
# web server of http_server.py over HTTP, over HTTPS with a certificate made now and
# trusted through CURL_CA_BUNDLE, and over HTTPS with a certificate nobody trusts;
# and pyftpdlib with a user of its own. NAME.lms has @HTTP@, @HTTPS@, @UNTRUSTED@ and
# @FTP@ in place of the ports. Compares what lumora prints, followed by what
# NAME.check prints (run in the work folder), with NAME.out. Every server is ended by
# its own id; NAME.err, when there is one, holds the error report expected.
# Skips (77) only when a server cannot start.
#   run_net.sh LUMORA LMASM WORK NAME
set -u
lumora="$1"; lmasm="$2"; work="$3"; name="$4"
here="$(cd "$(dirname "$0")" && pwd)"
py=/usr/bin/python3
rm -rf "$work"; mkdir -p "$work"; cd "$work" || exit 1
unset http_proxy https_proxy ftp_proxy all_proxy HTTP_PROXY HTTPS_PROXY FTP_PROXY ALL_PROXY no_proxy NO_PROXY

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
}
trap cleanup EXIT

mkdir -p www uploads ftp/sub
printf 'hello world\n' > www/a.txt
cp "$here/../fixtures/images/pal.png" www/picture.png
printf 'ftp data\n' > ftp/f.txt
printf 'in sub\n' > ftp/sub/s.txt
cp www/picture.png ftp/picture.png

[ -x "$py" ] || { echo "SKIP: $py is missing"; exit 77; }
wait_file() {
  for _ in $(seq 100); do [ -s "$1" ] && return 0; sleep 0.05; done
  return 1
}
start_web() {  # PORTFILE [CERT KEY]
  "$py" "$here/http_server.py" "$work/www" "$work/uploads" "$@" 2>>web.log &
  pids+=($!)
  wait_file "$1" || { echo "SKIP: the web server cannot start"; cat web.log; exit 77; }
}
make_cert() {  # NAME
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 1 -subj "/CN=127.0.0.1" \
    -addext "subjectAltName=IP:127.0.0.1" >/dev/null 2>&1 || { echo "SKIP: openssl cannot make a certificate"; exit 77; }
}
start_web http.port
make_cert trusted
make_cert untrusted
start_web https.port trusted.pem trusted.key
start_web untrusted.port untrusted.pem untrusted.key
"$py" -m pyftpdlib -i 127.0.0.1 -p 0 -u tester -P secret -d "$work/ftp" -w >ftp.log 2>&1 &
pids+=($!)
ftp_port=""
for _ in $(seq 100); do
  ftp_port="$(sed -n 's/.*starting FTP server on 127\.0\.0\.1:\([0-9]*\).*/\1/p' ftp.log)"
  [ -n "$ftp_port" ] && break
  sleep 0.05
done
[ -n "$ftp_port" ] || { echo "SKIP: pyftpdlib cannot start"; cat ftp.log; exit 77; }

# The desktop's opener of web pages: a stand-in that writes down the arguments it got.
mkdir -p bin
cat > bin/xdg-open <<'OPENER'
#!/bin/sh
{ echo "$#"; for a in "$@"; do echo "[$a]"; done; } > "$OPENED.tmp" && mv "$OPENED.tmp" "$OPENED"
OPENER
chmod +x bin/xdg-open
export PATH="$work/bin:$PATH" OPENED="$work/opened.txt" XDG_DATA_HOME="$work/data"

sed -e "s/@HTTP@/$(cat http.port)/g" -e "s/@HTTPS@/$(cat https.port)/g" \
    -e "s/@UNTRUSTED@/$(cat untrusted.port)/g" -e "s/@FTP@/$ftp_port/g" "$here/$name.lms" > "$name.lms"
"$lmasm" "$name.lms" -o "$name.lmc" || { echo "assembly failed"; exit 1; }
export CURL_CA_BUNDLE="$work/trusted.pem"
timeout 300 "$lumora" "$name.lmc" > actual.out 2> actual.err < /dev/null
echo "status $?" >> actual.out
if [ -f "$here/$name.check" ]; then
  FTP_PORT="$ftp_port" HTTP_PORT="$(cat http.port)" bash "$here/$name.check" >> actual.out 2>&1
fi
fail=0
diff -u "$here/$name.out" actual.out || { echo "standard output differs"; fail=1; }
# Error reports name the ports as the script does.
sed -i -e "s/:$(cat http.port)/:@HTTP@/g" -e "s/:$ftp_port/:@FTP@/g" actual.err
if [ -f "$here/$name.err" ]; then
  diff -u "$here/$name.err" actual.err || { echo "standard error differs"; fail=1; }
elif [ -s actual.err ]; then
  echo "standard error:"; cat actual.err; fail=1
fi
exit $fail
