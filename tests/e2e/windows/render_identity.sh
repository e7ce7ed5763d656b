#!/usr/bin/env bash
# render.exe under Wine gives the Linux render's bytes exactly, 16-bit and
# float: for the embedded song, the dense engine song (all 32 voices, every
# effect on) and a song that plays an overdrive patch at every drive byte
# 0..127 (in the voices and in the channel strip). A second render onto an
# existing output replaces it.
#
# Usage: render_identity.sh WINDOWS_BUILD_DIR SOURCE_DIR LINUX_BUILD_DIR
set -u
win="$1"
src="$2"
lin="$3"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
for program in "$win/tools/render.exe" "$lin/tools/render" "$lin/tools/songc" "$lin/tools/bitcheck"; do
  [ -f "$program" ] || fail "no $program"
done
command -v wine >/dev/null 2>&1 || fail "wine is not installed"

work="$(mktemp -d)"
. "$src/tests/e2e/windows/wine_prefix.bash"
trap 'wine_cleanup; rm -rf "$work"' EXIT

# The drive sweep: patch d (d = 0..127) drives a triangle with a slight bias
# through the voice's and the channel's overdrive at drive byte d; one
# quarter note each at 240 per minute, the program change just before it.
{
  echo "ticksPerQuarter 128"
  echo "meter 4/4"
  echo "tempo 0 250000"
  for d in $(seq 0 127); do
    echo "patch $d drive$d"
    echo "  osc1.mode triangle"
    echo "  osc1.level 110"
    echo "  env1.release 40"
    echo "  distortion.mode overdrive"
    echo "  distortion.drive $d"
    echo "  distortion.a 100"
    echo "  distortion.b 70"
    echo "  channel.distortion.mode overdrive"
    echo "  channel.distortion.drive $d"
    echo "  channel.distortion.a 90"
    echo "end"
  done
  echo "channel 0 sweep"
  for d in $(seq 0 127); do
    echo "  program $(( d / 4 + 1 )):$(( d % 4 + 1 )) $d"
    echo "  note $(( d / 4 + 1 )):$(( d % 4 + 1 )) a3 $(( 60 + d % 64 )) 1/8"
  done
  echo "end"
} >"$work/drive_sweep.song"
"$lin/tools/songc" "$work/drive_sweep.song" "$work/drive_sweep.bin" || fail "the drive sweep does not compile"
"$lin/tools/bitcheck" dense-song "$work/dense.bin" || fail "bitcheck cannot write the dense song"

failures=0
compare() {  # NAME RENDER_OPTIONS...
  local name="$1"
  shift
  "$lin/tools/render" "$@" "$work/$name.linux.wav" >/dev/null 2>&1 || fail "$name: the Linux render failed"
  # Twice onto the same output: the second must replace the first.
  for _ in 1 2; do
    wine "$win/tools/render.exe" "$@" "$work/$name.windows.wav" >"$work/$name.log" 2>&1 ||
      fail "$name: render.exe failed: $(tail -3 "$work/$name.log")"
  done
  if cmp "$work/$name.linux.wav" "$work/$name.windows.wav" >"$work/cmp.log" 2>&1; then
    echo "$name: $(stat -c %s "$work/$name.linux.wav") bytes identical"
  else
    echo "FAIL: $name: render.exe differs from render: $(cat "$work/cmp.log")" >&2
    failures=$((failures + 1))
  fi
}

for format in "" "--float"; do
  suffix="${format:+.float}"
  compare "embedded$suffix" --seed 1 $format
  compare "dense$suffix" --seed 1 --tail 4 --song "$work/dense.bin" $format
  compare "drive_sweep$suffix" --seed 1 --tail 2 --song "$work/drive_sweep.bin" $format
done
ls "$work" | grep -q partial && fail "a render left a partial file behind"
[ "$failures" -eq 0 ] || fail "$failures renders differ"
echo "PASS"
