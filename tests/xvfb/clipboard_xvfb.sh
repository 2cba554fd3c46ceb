#!/usr/bin/env bash
# The clipboard on a real X display against xclip: a text and a PNG put by xclip are
# read by the script, and the script's text and pictures (one large enough to go in
# parts) are read by xclip; clearing leaves nothing for xclip to read. Skips (status
# 77) only when Xvfb or xclip is missing.
#   clipboard_xvfb.sh LUMORA LMASM WORK
set -u
lumora="$1"; lmasm="$2"; work="$3"
here="$(cd "$(dirname "$0")" && pwd)"
rm -rf "$work"; mkdir -p "$work"; cd "$work" || exit 1
"$lmasm" "$here/clipboard.lms" -o clipboard.lmc || exit 1
command -v xclip >/dev/null || { echo "SKIP: xclip is not installed"; exit 77; }

source "$here/xvfb_lib.sh"
xclip_pid=""
trap '[ -n "$xclip_pid" ] && kill "$xclip_pid" 2>/dev/null; xvfb_cleanup' EXIT
xvfb_start

fail=0
# xclip holds the clipboard in the foreground (-quiet) until another owner takes it.
offer() {
  xclip -selection clipboard -quiet "$@" >/dev/null 2>&1 &
  xclip_pid=$!
  for _ in $(seq 50); do
    xclip -selection clipboard -t TARGETS -o >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  echo "xclip never held the clipboard"; exit 1
}
take() { xclip -selection clipboard -o "$@"; }
"$lumora" clipboard.lmc >out.txt 2>err.txt &
run_pid=$!

printf 'h\xc3\xa9llo peer' | offer -i
touch go1
xvfb_wait_for phase1
got="$(take)"
[ "$got" = "$(printf 'from lumora \xc3\xa9')" ] || { echo "text read by xclip: $got"; fail=1; }

convert -size 7x3 xc:'#10c080' peer.png
offer -t image/png -i peer.png
touch go2
xvfb_wait_for phase2
xvfb_check_image peer.bmp 7x3 16,192,128 0,0 6,2
xvfb_check_image back.bmp 5x4 255,0,0 0,0 4,3
targets="$(take -t TARGETS)"
for t in image/png image/bmp; do
  grep -qx "$t" <<<"$targets" || { echo "no $t among: $targets"; fail=1; }
done
take -t image/png >mine.png && xvfb_check_image mine.png 5x4 255,0,0 0,0 4,3
take -t image/bmp >mine.bmp && xvfb_check_image mine.bmp 5x4 255,0,0 0,0 4,3

# 1.4 MB as a BMP: more than one request carries, so it goes in parts.
touch go3
xvfb_wait_for phase3
take -t image/bmp >big.bmp && xvfb_check_image big.bmp 800x600 0,0,255 0,0 799,599
take -t image/png >big.png && xvfb_check_image big.png 800x600 0,0,255 400,300

touch go4
xvfb_wait_for phase4
if take >cleared.txt 2>/dev/null; then echo "a cleared clipboard gave text: $(cat cleared.txt)"; fail=1; fi
if take -t image/png >/dev/null 2>&1; then echo "a cleared clipboard gave a picture"; fail=1; fi

touch go5
xvfb_wait_exit
[ "${run_status:-}" = 0 ] || { echo "exit status ${run_status:-none}"; cat err.txt; fail=1; }
want="$(printf 'text [h\xe9llo peer]\npicture from a text []\nphase1\ntext from a picture []\nown text from own picture []\nphase2\nphase3\nphase4')"
[ "$(cat out.txt)" = "$want" ] || { echo "output differs:"; cat out.txt; fail=1; }
exit $fail
