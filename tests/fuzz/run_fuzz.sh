#!/usr/bin/env bash
# Builds each fuzz target with clang and libFuzzer (address and undefined-behaviour
# sanitizers on) and runs it for a while. A crash, a sanitizer report or a hang
# fails the run.
#   run_fuzz.sh SOURCE_DIR WORK_DIR [SECONDS]
set -euo pipefail
src="$1"
work="$2"
seconds="${3:-20}"
cxx="${LUMORA_FUZZ_CXX:-clang++}"
mkdir -p "$work"
work="$(cd "$work" && pwd)"

# The libraries the program links, by their pkg-config names (the same the build uses).
modules=(zlib minizip libcrypto sdl2 x11 libjpeg libpng libtiff-4 libwmf librsvg-2.0 cairo freetype2 fontconfig)
read -r -a dep_cflags <<< "$(pkg-config --cflags "${modules[@]}")"
read -r -a dep_libs <<< "$(pkg-config --libs "${modules[@]}") -lemf2svg"

flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=undefined -I"$src")
flags+=("${dep_cflags[@]}")

# fuzz_build NAME SOURCES...: builds one target.
fuzz_build() {
  local name="$1"
  shift
  echo "fuzz: building $name"
  "$cxx" "${flags[@]}" "$@" -o "$work/$name"
}

# fuzz_run NAME SEED_DIRS: runs one target in a folder of its own; the seed files of
# the folders (a list separated by ':', those that exist) start its corpus.
fuzz_run() {
  local name="$1" seeds="$2"
  local bin="$work/$name" corpus="$work/$name.corpus" dir
  mkdir -p "$corpus" "$work/$name.dir"
  IFS=: read -r -a seed_dirs <<< "$seeds"
  for dir in "${seed_dirs[@]}"; do
    if [ -d "$dir" ]; then cp -f "$dir"/* "$corpus"/ 2>/dev/null || true; fi
  done
  echo "fuzz: running $name for ${seconds}s"
  (cd "$work/$name.dir" && "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=70000 -print_final_stats=1 "$corpus")
}

# fuzz_target NAME SEED_DIRS SOURCES...: builds and runs one target.
fuzz_target() {
  local name="$1" seeds="$2"
  shift 2
  fuzz_build "$name" "$@"
  fuzz_run "$name" "$seeds"
}

fuzz_target qz_fuzz "$src/tests/fixtures/qz" \
  "$src/tests/fuzz/qz_fuzz.cpp" \
  "$src/engine/files/qz_directory.cpp" \
  "$src/engine/heap.cpp" \
  "$src/platform/memory.cpp" \
  "$src/platform/process.cpp"

fuzz_target script_fuzz "$src/tests/fixtures/lmc" \
  "$src/tests/fuzz/script_fuzz.cpp" \
  "$src/engine/script_format.cpp"

fuzz_target wave_fuzz "$src/tests/fixtures/wave" \
  "$src/tests/fuzz/wave_fuzz.cpp" \
  "$src/platform/wave_reader.cpp"

# The whole program: every source of the library but main, compiled once for the
# fuzzer (four at a time), then linked with the target.
objs="$work/program_objs"
rm -rf "$objs"
mkdir -p "$objs"
echo "fuzz: compiling the program for program_fuzz"
(cd "$src" && find engine graphics present data system keywords platform -name '*.cpp' ! -path engine/main.cpp) |
  xargs -P4 -I{} sh -c '"$4" $5 -DLUMORA_CHECKS=1 -c "$3/$2" -o "$1/$(echo "$2" | tr / _).o"' _ \
    "$objs" {} "$src" "$cxx" "${flags[*]/fuzzer/fuzzer-no-link}"
# Linked from an archive, as the program is from its library.
rm -f "$work/program.a"
ar rcs "$work/program.a" "$objs"/*.o
fuzz_target program_fuzz "$src/tests/fixtures/lmc:$src/tests/fixtures/qz" \
  "$src/tests/fuzz/program_fuzz.cpp" "$work/program.a" "${dep_libs[@]}" -lpthread

# The image readers, each alone and behind the format test, on the same objects.
for reader in bmp gif pic ico jpeg png tiff kept sniff; do
  fuzz_target "image_${reader}_fuzz" "$src/tests/fixtures/images" \
    -DIMAGE_FUZZ_READER="$reader" "$src/tests/fuzz/image_fuzz.cpp" "$work/program.a" "${dep_libs[@]}" -lpthread
done

# The metafile checks and the libraries that play what passes them: whole files, and
# record lists framed into well-formed files (METAFILE_FUZZ_RECORDS).
export LSAN_OPTIONS="suppressions=$src/tests/fuzz/lsan_suppressions.txt${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
fuzz_target metafile_fuzz "$src/tests/fixtures/metafile" \
  "$src/tests/fuzz/metafile_fuzz.cpp" "$work/program.a" "${dep_libs[@]}" -lpthread
fuzz_target metafile_records_fuzz "" -DMETAFILE_FUZZ_RECORDS \
  "$src/tests/fuzz/metafile_fuzz.cpp" "$work/program.a" "${dep_libs[@]}" -lpthread

# Programs of keyword calls with extreme arguments, assembled by the script
# assembler; the target writes its own seeds (the reproducers of known faults).
fuzz_build keyword_fuzz "$src/tests/fuzz/keyword_fuzz.cpp" "$src/tools/lmasm/lmasm.cpp" "$work/program.a" \
  "${dep_libs[@]}" -lpthread
rm -rf "$work/keyword_fuzz.seeds"
mkdir -p "$work/keyword_fuzz.dir"
(cd "$work/keyword_fuzz.dir" && KEYWORD_FUZZ_SEEDS="$work/keyword_fuzz.seeds" "$work/keyword_fuzz")
fuzz_run keyword_fuzz "$work/keyword_fuzz.seeds"

# The font readers: raw files, and compressed files with their header checksum set right.
for form in raw compressed; do
  fuzz_target "font_${form}_fuzz" "$src/tests/fixtures/fonts" \
    -DFONT_FUZZ_FORM="$form" "$src/tests/fuzz/font_fuzz.cpp" "$work/program.a" "${dep_libs[@]}" -lpthread
done

# The HTML and RTF text readers, through the text layout.
for form in html rtf; do
  fuzz_target "rich_${form}_fuzz" "$src/tests/fixtures/richtext" \
    -DRICH_FUZZ_FORM="$form" "$src/tests/fuzz/rich_text_fuzz.cpp" "$work/program.a" "${dep_libs[@]}" -lpthread
done
