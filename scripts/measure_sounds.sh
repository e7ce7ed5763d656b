#!/usr/bin/env bash
# Renders each starter sound (sounds/*.song) playing the phrase its file
# gives and measures it: integrated loudness (LUFS) and true peak (dBTP)
# with ffmpeg's ebur128 filter, and the frequency centroid in Hz
# (scripts/centroid.sh).
#
# A sound's file says what it plays in two comment lines:
#   # plays: KEY[,KEY...] ...   the notes, one group a step (c2, f#4, 36)
#   # step: N                   quarters from one group to the next and the
#                               notes' length (default 1)
# The phrase is played twice at 120 per minute, velocity 100, through a song
# that takes the patch with `from`, exactly as a song of one's own would.
#
# Usage: measure_sounds.sh [--build DIR] [--keep DIR] [NAME...]
# Prints "name LUFS dBTP Hz" per sound (all of them without NAMEs); --keep
# leaves the renders in DIR as NAME.wav to listen to.
# Needs: ffmpeg, awk; the build's songc and render (default: build/).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
keep=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --keep) keep="$2"; shift 2 ;;
    -*) echo "measure_sounds.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for f in "$root"/sounds/*.song; do names+=("$(basename "$f" .song)"); done
fi
work="$(mktemp -d -t measure_sounds.XXXXXX)"
trap 'rm -rf "$work"' EXIT
[ -z "$keep" ] || mkdir -p "$keep"

printf "%-12s %7s %7s %7s\n" sound LUFS dBTP Hz
for name in "${names[@]}"; do
  file="$root/sounds/$name.song"
  [ -f "$file" ] || { echo "measure_sounds.sh: no sound $name" >&2; exit 2; }
  plays=$(awk -F': *' '/^# plays:/ {print $2; exit}' "$file")
  step=$(awk -F': *' '/^# step:/ {print $2; exit}' "$file")
  [ -n "$plays" ] || { echo "measure_sounds.sh: $file has no '# plays:' line" >&2; exit 2; }
  step=${step:-1}
  {
    echo "tempo 0 120bpm"
    echo "patch 0 from $name"
    echo "end"
    echo "channel 0"
    echo "  program 0 0"
    tick=0
    for round in 1 2; do
      for group in $plays; do
        echo "  note $tick $group 100 $((step * 128))"
        tick=$((tick + step * 128))
      done
    done
    echo "end"
  } >"$work/$name.src"
  "$build/tools/songc" "$work/$name.src" "$work/$name.bin" >/dev/null
  "$build/tools/render" --song "$work/$name.bin" "$work/$name.wav" >/dev/null 2>&1
  ebur=$(ffmpeg -hide_banner -nostats -i "$work/$name.wav" -af ebur128=peak=true -f null - 2>&1)
  centroid=$(bash "$root/scripts/centroid.sh" "$work/$name.wav")
  awk -v name="$name" -v c="$centroid" '
    /Integrated loudness:/ {f = 1} f && /I:/ {i = $2}
    /True peak:/ {g = 1} g && /Peak:/ {p = $2; g = 0}
    END {printf "%-12s %7.1f %7.1f %7d\n", name, i, p, c}' <<<"$ebur"
  [ -z "$keep" ] || cp "$work/$name.wav" "$keep/$name.wav"
done
