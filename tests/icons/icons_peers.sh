#!/usr/bin/env bash
# fileiconset against real peers: a Windows program made by the mingw-w64 cross
# compiler gets the icons of an icon file made by icotool (two bitmap images and one
# stored as PNG); wrestool and python3-pefile list the new resources, the icon file
# wrestool extracts holds the same images, and objdump reads the same code. Skips (status 77) only when a peer
# is missing.
#   icons_peers.sh LUMORA LMASM WORK
set -u
lumora="$1"; lmasm="$2"; work="$3"
for tool in i686-w64-mingw32-gcc wrestool icotool convert; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
/usr/bin/python3 -c 'import pefile' 2>/dev/null || { echo "SKIP: python3-pefile is not installed"; exit 77; }
rm -rf "$work"; mkdir -p "$work"; cd "$work" || exit 1
fail=0

printf 'int main(void) { return 7; }\n' >hello.c
i686-w64-mingw32-gcc -O2 -o hello.exe hello.c || { echo "the cross compiler failed"; exit 1; }
objdump=i686-w64-mingw32-objdump
"$objdump" -d -t hello.exe | tail -n +3 >code_before.txt || { echo "objdump cannot read the program"; exit 1; }
convert -size 16x16 xc:red PNG32:a.png
convert -size 32x32 gradient:blue-yellow PNG32:b.png
convert -size 256x256 gradient:green-white PNG32:c.png
icotool -c -o icon.ico a.png b.png -r c.png || { echo "icotool failed"; exit 1; }

cat >icons.lms <<'LMS'
consolewrite "first ", fileiconset("hello.exe", "icon.ico", 1, "MAINICON"), "\n"
consolewrite "again ", fileiconset("hello.exe", "icon.ico", 1, "MAINICON"), "\n"
consolewrite "text ", fileiconset("hello.exe", "hello.c"), "\n"
LMS
"$lmasm" icons.lms -o icons.lmc || exit 1
LUMORA_VIDEO=headless "$lumora" icons.lmc >out.txt 2>err.txt || { echo "lumora failed"; cat err.txt; fail=1; }
printf 'first 1\nagain 1\ntext -15\n' | diff - out.txt || fail=1

# The code and the symbols are as they were, and the binutils read the resources.
"$objdump" -d -t hello.exe | tail -n +3 >code_after.txt || { echo "objdump cannot read the new program"; fail=1; }
cmp -s code_before.txt code_after.txt || { echo "the code or the symbols changed"; diff code_before.txt code_after.txt | head; fail=1; }
"$objdump" -p hello.exe | grep -q "Resource Directory" || { echo "objdump finds no resources"; fail=1; }

listing="$(wrestool -l hello.exe)"
for want in "--type=3 --name=1 --language=1033" "--type=3 --name=2 --language=1033" \
            "--type=3 --name=3 --language=1033" "--type=14 --name='MAINICON' --language=1033"; do
  [ "$(grep -c -- "$want " <<<"$listing")" = 1 ] || { echo "wrestool does not list $want once:"; echo "$listing"; fail=1; }
done
[ "$(wc -l <<<"$listing")" = 4 ] || { echo "unexpected resources:"; echo "$listing"; fail=1; }

wrestool -x --type=14 -o back.ico hello.exe || { echo "wrestool -x failed"; fail=1; }
mkdir -p mine theirs
icotool -x -o mine icon.ico && icotool -x -o theirs back.ico || { echo "icotool -x failed"; fail=1; }
for f in mine/*; do
  b="$(basename "$f")"
  cmp -s "$f" "theirs/back${b#icon}" || { echo "extracted image differs: $b"; fail=1; }
done
[ "$(ls mine | wc -l)" = 3 ] || { echo "expected three images, got: $(ls mine)"; fail=1; }

/usr/bin/python3 - <<'PY' || fail=1
import pefile, sys
pe = pefile.PE("hello.exe")
found = {}
for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
    for n in t.directory.entries:
        name = str(n.name) if n.name is not None else n.id
        for l in n.directory.entries:
            found[(t.id, name, l.id)] = l.data.struct.Size
want = {(3, 1, 1033), (3, 2, 1033), (3, 3, 1033), (14, "MAINICON", 1033)}
if set(found) != want:
    sys.exit("pefile lists %r" % sorted(found, key=str))
if found[(14, "MAINICON", 1033)] != 6 + 14 * 3:
    sys.exit("group directory of %d bytes" % found[(14, "MAINICON", 1033)])
warnings = [w for w in pe.get_warnings() if "checksum" not in w.lower()]
if warnings:
    sys.exit("pefile warns: %r" % warnings)
if pe.OPTIONAL_HEADER.CheckSum and not pe.verify_checksum():
    sys.exit("the checksum does not match")
PY
exit $fail
