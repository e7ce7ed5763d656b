#!/usr/bin/env bash
# The WebAssembly build against the Linux one: the maths-library calls give
# the same digests under node; the page works in headless Chromium
# (web_player.py); and the module's size and its render speed in Chromium,
# in node and natively (the C library), on the same stretch of the song.
#
# Usage: web_player.sh BUILD_WEB_DIR BUILD_DIR SOURCE_DIR
set -euo pipefail
web="$(cd "$1" && pwd)"
build="$(cd "$2" && pwd)"
source="$(cd "$3" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
work="$(mktemp -d "${TMPDIR:-/tmp}/nuvrak-web.XXXXXX")"
trap 'rm -rf "$work"' EXIT
seconds=60

node "$web/tools/mathcheck.js" >"$work/mathcheck-wasm.txt"
"$build/tools/mathcheck" >"$work/mathcheck-linux.txt"
cmp "$work/mathcheck-wasm.txt" "$work/mathcheck-linux.txt" || fail "mathcheck under node differs from Linux"
echo "mathcheck: node = Linux, $(wc -l <"$work/mathcheck-wasm.txt") digests"

/usr/bin/python3 "$here/web_player.py" "$web" "$build" "$source" "$work" "$seconds"

# node: the same bytes as render, and its speed.
node "$here/render_node.mjs" "$web/web" 1 "$seconds" >"$work/node.raw" 2>"$work/node.txt"
"$build/tools/render" --seed 1 --max-seconds "$seconds" "$work/native.wav"
cmp -n "$(stat -c %s "$work/node.raw")" "$work/node.raw" <(tail -c +45 "$work/native.wav") ||
  fail "the module under node differs from render"
cat "$work/node.txt"
# Natively, through the C library, on the embedded song's image.
"$build/tools/songc" "$source/song/belsamor.song" "$work/belsamor.bin" >/dev/null 2>&1
cc -O2 -I"$source/lib/include" "$source/examples/render_song.c" "$build/lib/libnuvrak.a" -lstdc++ -lm \
  -o "$work/render_song"
started=$(date +%s%N)
"$work/render_song" "$work/belsamor.bin" 1 "$seconds" >"$work/lib.raw"
echo "native: $seconds s of the song in $(( ($(date +%s%N) - started) / 1000000 )) ms (render_song, the C library)"
cmp "$work/lib.raw" "$work/node.raw" || fail "the native library and the module differ"
echo "module: web/nuvrak.wasm $(stat -c %s "$web/web/nuvrak.wasm") bytes, $(gzip -9 <"$web/web/nuvrak.wasm" | wc -c) gzipped"
