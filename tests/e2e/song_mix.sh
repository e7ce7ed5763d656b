#!/usr/bin/env bash
# The embedded song keeps its length and its mix: rendered by the render
# tool into 16-bit PCM, it lasts 3:30 to 5:30 with its tail, measures -14
# LUFS within 1 LU with a true peak of at most -1 dBTP, and keeps the other
# figures of scripts/measure_mix.sh (DC, energy below 30 Hz, stereo
# correlation, no clipped sample, an ending in digital silence). Its voice
# allocation stays within the 32 voices and steals no held voice.
#
# Usage: song_mix.sh BUILD_DIR SOURCE_DIR
# Needs: ffmpeg, sox.
set -u
build="$1"
source_dir="$2"
render="$build/tools/render"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
for tool in ffmpeg sox; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIPPED: $tool is not installed"; exit 0; }
done
[ -x "$render" ] || fail "no render tool at $render"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$render" --seed 1 --stats "$work/song.wav" 2>"$work/stats.log" >/dev/null || fail "render failed"
cat "$work/stats.log"
grep -q "voices: peak" "$work/stats.log" || fail "render gave no voice statistics"
peak=$(sed -E -n 's/.*voices: peak ([0-9]+) of 32.*/\1/p' "$work/stats.log")
held=$(sed -E -n 's/.*stolen while held: ([0-9]+) at a channel.s polyphony limit, ([0-9]+) with all voices busy.*/\1 \2/p' "$work/stats.log")
[ -n "$peak" ] && [ "$peak" -le 32 ] || fail "peak polyphony $peak"
[ "$held" = "0 0" ] || fail "held voices stolen: $held"

bash "$source_dir/scripts/measure_mix.sh" --check "$work/song.wav" || fail "the mix is outside its figures"
echo "PASS"
