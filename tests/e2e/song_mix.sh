#!/usr/bin/env bash
# The embedded song keeps its length and its mix: rendered by the render
# tool into 16-bit PCM, it lasts 3:30 to 5:30 with its tail, measures -14
# LUFS within 1 LU with a true peak of at most -1 dBTP and a loudness range
# of at least 6 LU, and keeps the other figures of scripts/measure_mix.sh
# (DC, energy below 30 Hz, stereo correlation, no clipped sample, an ending
# in digital silence). Its voice allocation stays within the 32 voices and
# steals no held voice.
#
# Its form, by the sections its source marks (scripts/sections.sh): the
# markers name an intro, verses, choruses, a breakdown, a build and an
# ending; every chorus is at least 1.5 dB louder (RMS) and 1.2 times as
# bright (spectral centroid) as the verse before it, and at least 1 kHz
# bright. The intro's blips (channel 7, alone) have no isolated one-sample
# step: no sample difference above 0.02 of full scale that is more than
# three times every difference within 9 samples of it, the mark of a click.
# The embedded song carries its markers to render: --from chorus1 --to
# verse2 is bars 33 to 48.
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
song="$source_dir/song/belsamor.song"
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

SONGC="$build/tools/songc" bash "$source_dir/scripts/sections.sh" "$song" "$work/song.wav" >"$work/sections" ||
  fail "sections.sh failed"
cat "$work/sections"
awk '
  NR == 1 { next }
  { name = $1; rms = $5; centroid = $6; seen[kind(name)] = 1 }
  function kind(n) { sub(/[0-9]+$/, "", n); return n }
  kind(name) == "verse" { verse = name; verse_rms = rms; verse_centroid = centroid }
  kind(name) == "chorus" {
    if (verse == "") { print "FAIL: " name " has no verse before it"; bad = 1; next }
    if (rms < verse_rms + 1.5) { printf "FAIL: %s at %s dB is not 1.5 dB above %s at %s dB\n", name, rms, verse, verse_rms; bad = 1 }
    if (centroid < 1.2 * verse_centroid) { printf "FAIL: %s at %s Hz is not 1.2 times as bright as %s at %s Hz\n", name, centroid, verse, verse_centroid; bad = 1 }
    if (centroid < 1000) { printf "FAIL: %s at %s Hz is below 1 kHz\n", name, centroid; bad = 1 }
    choruses++
  }
  END {
    split("intro verse chorus breakdown build ending", kinds, " ")
    for (i in kinds) if (!(kinds[i] in seen)) { print "FAIL: no section named " kinds[i]; bad = 1 }
    if (choruses < 2) { print "FAIL: fewer than two choruses"; bad = 1 }
    exit bad
  }' "$work/sections" || fail "the sections break the song's form"

"$render" --seed 1 --to verse1 --solo 7 "$work/blips.wav" 2>/dev/null || fail "cannot render the intro's blips"
sox "$work/blips.wav" -t dat - | awk -f "$source_dir/tests/e2e/lib/isolated_steps.awk" >"$work/steps" ||
  fail "the intro's blips click: $(cat "$work/steps")"
echo "intro blips: $(cat "$work/steps")"

"$render" --seed 1 --from chorus1 --to verse2 "$work/named.wav" 2>/dev/null || fail "render --from chorus1 failed"
"$render" --seed 1 --from 33:1 --to 49:1 "$work/placed.wav" 2>/dev/null || fail "render --from 33:1 failed"
cmp -s "$work/named.wav" "$work/placed.wav" || fail "--from chorus1 --to verse2 is not bars 33 to 48"
echo "PASS"
