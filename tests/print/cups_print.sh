#!/usr/bin/env bash
# Printing through a real CUPS scheduler: starts cupsd in the foreground with a
# configuration of its own in the scratch folder, on a loopback port, with a queue
# whose backend keeps every job's file; runs lumora on cups_print.lms against it
# (CUPS_SERVER) and checks the job's document with poppler's tools. Skips (status
# 77) only when cupsd cannot start.
#   cups_print.sh LUMORA LMASM WORK
set -u
lumora="$1"; lmasm="$2"; work="$3"
here="$(cd "$(dirname "$0")" && pwd)"
rm -rf "$work"; mkdir -p "$work"; cd "$work" || exit 1
work="$(pwd)"
"$lmasm" "$here/cups_print.lms" -o cups_print.lmc || exit 1
convert -size 64x48 gradient:red-blue -quality 90 photo.jpg || exit 1

cupsd_pid=""
cleanup() {
  [ -n "$cupsd_pid" ] && kill "$cupsd_pid" 2>/dev/null && wait "$cupsd_pid" 2>/dev/null
}
trap cleanup EXIT

command -v cupsd >/dev/null || { echo "SKIP: cupsd is not installed"; exit 77; }
mkdir -p root/ppd spool cache state logs jobs bin/backend
chmod 777 jobs spool
ln -s /usr/lib/cups/daemon bin/daemon
ln -s /usr/lib/cups/filter bin/filter
ln -s /usr/lib/cups/notifier bin/notifier
# The backend writes each job's document and title into the jobs folder.
cat > bin/backend/keep <<'SH'
#!/bin/sh
if [ $# -eq 0 ]; then echo 'direct keep "Unknown" "Keep jobs"'; exit 0; fi
dir="${DEVICE_URI#keep:}"
if [ -n "$6" ]; then cat "$6" > "$dir/job-$1.part"; else cat > "$dir/job-$1.part"; fi
printf '%s\n' "$3" > "$dir/job-$1.title"
printf '%s\n' "$5" > "$dir/job-$1.options"
mv "$dir/job-$1.part" "$dir/job-$1"
SH
chmod 700 bin/backend/keep
cat > root/cups-files.conf <<CONF
FileDevice No
ServerRoot $work/root
RequestRoot $work/spool
CacheDir $work/cache
StateDir $work/state
TempDir $work/spool
ErrorLog $work/logs/error_log
AccessLog $work/logs/access_log
PageLog $work/logs/page_log
ServerBin $work/bin
DataDir /usr/share/cups
CONF
started=0
for try in 1 2 3 4 5; do
  port=$((20000 + (RANDOM % 20000)))
  cat > root/cupsd.conf <<CONF
Listen 127.0.0.1:$port
LogLevel warn
WebInterface No
Browsing No
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
  cupsd -f -c "$work/root/cupsd.conf" -s "$work/root/cups-files.conf" >logs/cupsd.out 2>&1 &
  cupsd_pid=$!
  export CUPS_SERVER="127.0.0.1:$port"
  for _ in $(seq 50); do
    lpstat -r >/dev/null 2>&1 && { started=1; break; }
    kill -0 "$cupsd_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ "$started" = 1 ] && break
  kill "$cupsd_pid" 2>/dev/null; wait "$cupsd_pid" 2>/dev/null; cupsd_pid=""
done
if [ "$started" != 1 ]; then echo "SKIP: cupsd cannot start"; cat logs/cupsd.out logs/error_log 2>/dev/null; exit 77; fi
mkdir -p jobs2; chmod 777 jobs2
# The scheduler may still be busy with its start; each queue gets a few tries.
queue() {
  for _ in 1 2 3 4 5; do lpadmin "$@" 2>>logs/lpadmin.err && return 0; sleep 0.3; done
  echo "lpadmin $* failed"; cat logs/lpadmin.err; exit 1
}
queue -p keepq -E -v "keep:$work/jobs" -m raw
queue -d keepq
queue -p otherq -E -v "keep:$work/jobs2" -m raw

fail=0
LUMORA_VIDEO=headless "$lumora" cups_print.lmc >out.txt 2>err.txt || { echo "exit status $?"; fail=1; }
expected="box 0
photo 0
page 0
end 0
printer keepq"
if [ "$(cat out.txt)" != "$expected" ]; then echo "output:"; cat out.txt err.txt; fail=1; fi
job=""
for _ in $(seq 100); do
  job="$(ls jobs | grep -E '^job-[0-9]+$' | head -1)"
  [ -n "$job" ] && break
  sleep 0.1
done
[ -n "$job" ] || { echo "no job reached the queue"; cat logs/error_log; exit 1; }
# The title is the document name cut to 31 characters, in UTF-8.
title="$(cat "jobs/$job.title")"
[ "$title" = "Café document title longer than" ] || { echo "title: $title"; fail=1; }
# The page settings travel as job options.
for want in media=iso_a4_210x297mm sides=two-sided-long-edge print-color-mode=monochrome; do
  tr ' ' '\n' < "jobs/$job.options" | grep -qx "$want" || { echo "option $want missing: $(cat "jobs/$job.options")"; fail=1; }
done
info="$(pdfinfo "jobs/$job")" || { echo "the job is no PDF"; exit 1; }
echo "$info" | grep -q "^Pages: *1$" || { echo "$info"; fail=1; }
pdfimages -j "jobs/$job" img
cmp -s img-001.jpg photo.jpg || { echo "the JPEG is not embedded as it is"; pdfimages -list "jobs/$job"; fail=1; }
pdftoppm -r 300 -png -x 0 -y 0 -W 600 -H 600 "jobs/$job" pg || fail=1
got="$(convert pg-1.png -format '%[fx:int(255*p{50,50}.b)],%[fx:int(255*p{150,150}.r)]' info:)"
# The printable area's corner may sit inside the page's margins; the blue box starts
# there and the page around it is white.
[ "${got%%,*}" -ge 240 ] 2>/dev/null || { echo "pixels: $got"; fail=1; }
# The print dialog lists the queues; its answer (injected here) picks the printer,
# and a cancelled dialog leaves none.
"$lmasm" "$here/print_select.lms" -o print_select.lmc || exit 1
got="$(LUMORA_VIDEO=headless LUMORA_PRINT_DIALOG=otherq "$lumora" print_select.lmc 2>&1)"
[ "$got" = "select 1 printed 0 on otherq" ] || { echo "dialog: $got"; fail=1; }
for _ in $(seq 100); do ls jobs2 | grep -qE '^job-[0-9]+$' && break; sleep 0.1; done
ls jobs2 | grep -qE '^job-[0-9]+$' || { echo "no job reached the chosen queue"; fail=1; }
got="$(LUMORA_VIDEO=headless LUMORA_PRINT_DIALOG= "$lumora" print_select.lmc 2>&1)"
[ "$got" = "select 0 printed 0 on keepq" ] || { echo "cancelled dialog: $got"; fail=1; }
exit $fail
