#!/usr/bin/env bash
# The C library as a user gets it: installed with cmake --install into a
# fresh prefix, the examples compiled with the C compiler against it through
# pkg-config (shared), against the archive alone (static) and through the
# CMake package. render_song's bytes must be the data of `render --seed`,
# for two songs and several seeds; the live example must sound.
#
# Usage: c_library.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
source="$(cd "$2" && pwd)"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
work="$(mktemp -d "${TMPDIR:-/tmp}/nuvrak-c-library.XXXXXX")"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" --component Unspecified >"$work/install.log" ||
  fail "cmake --install: $(tail -3 "$work/install.log")"
libdir="$(dirname "$(find "$prefix" -name nuvrak.pc)")/.."
[ -f "$libdir/pkgconfig/nuvrak.pc" ] || fail "no nuvrak.pc installed"
[ -f "$libdir/cmake/nuvrak/nuvrakConfig.cmake" ] || fail "no nuvrakConfig.cmake installed"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# The header is C99 and clean at the strictest warnings.
cflags=(-std=c99 -Wall -Wextra -pedantic -Werror -O2)

cc "${cflags[@]}" "$source/examples/render_song.c" $(pkg-config --cflags --libs nuvrak) -o "$work/render_song_shared"
cc "${cflags[@]}" "$source/examples/live_scale.c" $(pkg-config --cflags --libs nuvrak) -o "$work/live_scale"
# The archive alone, with what pkg-config --static adds.
cc "${cflags[@]}" "$source/examples/render_song.c" $(pkg-config --cflags nuvrak) "$libdir/libnuvrak.a" \
  $(pkg-config --static --libs-only-l nuvrak | sed 's/-lnuvrak//') -o "$work/render_song_static"
if ldd "$work/render_song_static" | grep -q nuvrak; then fail "the static example loads the shared library"; fi
# The CMake package.
mkdir "$work/package"
cat >"$work/package/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(render_song_package LANGUAGES C)
find_package(nuvrak 1.0 REQUIRED)
add_executable(render_song "$source/examples/render_song.c")
target_link_libraries(render_song PRIVATE nuvrak::nuvrak_static)
CMAKE
cmake -S "$work/package" -B "$work/package/build" -DCMAKE_PREFIX_PATH="$prefix" >"$work/package.log" 2>&1 ||
  fail "find_package(nuvrak): $(tail -5 "$work/package.log")"
cmake --build "$work/package/build" >>"$work/package.log" 2>&1 || fail "the package build: $(tail -5 "$work/package.log")"
export LD_LIBRARY_PATH="$libdir"
ldd "$work/render_song_shared" | grep -q "$libdir/libnuvrak.so" || fail "the shared example does not load the installed library"

"$build/tools/songc" "$source/song/belsamor.song" "$work/belsamor.bin" >/dev/null
"$build/tools/songc" "$source/song/interim.song" "$work/interim.bin" >/dev/null

# The data chunk of a 16-bit WAVE file as written by render.
wav_data() {
  python3 - "$1" "$2" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
at = 12
while at + 8 <= len(data):
    kind, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
    if kind == b"data":
        open(sys.argv[2], "wb").write(data[at + 8:at + 8 + size])
        sys.exit(0)
    at += 8 + size + (size & 1)
sys.exit("no data chunk")
PY
}

seconds=8
for song in belsamor interim; do
  for seed in 1 2 4000000000; do
    "$build/tools/render" --song "$work/$song.bin" --seed "$seed" --max-seconds "$seconds" "$work/ref.wav"
    wav_data "$work/ref.wav" "$work/ref.raw"
    [ "$(stat -c %s "$work/ref.raw")" -eq $((seconds * 44100 * 4)) ] || fail "render wrote a short $song"
    for form in shared static package; do
      binary="$work/render_song_$form"
      [ "$form" = package ] && binary="$work/package/build/render_song"
      "$binary" "$work/$song.bin" "$seed" "$seconds" >"$work/out.raw"
      cmp "$work/out.raw" "$work/ref.raw" || fail "render_song ($form) $song seed $seed differs from render"
    done
    echo "$song seed $seed: render_song (shared, static, CMake package) = render, $seconds s"
  done
done

# A song that does not parse and a bad seed are refused.
head -c 100 /dev/urandom >"$work/noise.bin"
rc=0
"$work/render_song_shared" "$work/noise.bin" 1 1 >/dev/null 2>"$work/err.txt" || rc=$?
[ "$rc" -eq 1 ] && grep -q "does not parse" "$work/err.txt" || fail "a bad image: exit $rc, $(cat "$work/err.txt")"
rc=0
"$work/render_song_shared" "$work/interim.bin" -3 1 >/dev/null 2>"$work/err.txt" || rc=$?
[ "$rc" -eq 1 ] || fail "a negative seed: exit $rc"

# The live scale: 15 notes of a quarter second and two seconds of release,
# sounding in every note's time, the same bytes each run.
"$work/live_scale" >"$work/scale1.raw" 2>/dev/null
"$work/live_scale" >"$work/scale2.raw" 2>/dev/null
cmp "$work/scale1.raw" "$work/scale2.raw" || fail "the live scale differs between runs"
python3 - "$work/scale1.raw" <<'PY' || fail "the live scale does not sound as it should"
import array, sys
pcm = array.array("h", open(sys.argv[1], "rb").read())
frames = len(pcm) // 2
assert frames == 17 * 11024, frames
for note in range(15):  # each note sounds in its own quarter second
    part = pcm[2 * note * 11024:2 * (note + 1) * 11024]
    peak = max(abs(s) for s in part)
    assert peak > 1000, (note, peak)
print("live scale: 15 notes sounding, %d frames" % frames)
PY
