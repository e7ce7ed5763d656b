#!/usr/bin/env bash
# Prints a table of the sections of a render, one line per marker of the
# song: the section from its marker to the next one (the last to the end of
# the file, tail included), its bars, its RMS level and its spectral
# centroid. Both are taken from the mono mix (the half sum of the sides):
#
#   rms_db        the section's RMS level in dB of full scale (sox stats)
#   centroid_hz   the centroid of the section's power spectrum: the power of
#                 each frequency, averaged over sox's analysis windows
#                 (stat -freq), as the weight of that frequency
#
# Usage: sections.sh [--markdown] SONG FILE.wav
# SONG is the song's source or MIDI file (songc lists its markers), FILE.wav
# its render, e.g. `render --seed 1`. SONGC names the compiler (default: the
# build's, build/tools/songc beside this script's folder).
# Needs: sox, awk.
set -euo pipefail

markdown=0
if [ "${1:-}" = "--markdown" ]; then
  markdown=1
  shift
fi
[ $# -eq 2 ] || { echo "usage: sections.sh [--markdown] SONG FILE.wav" >&2; exit 2; }
song="$1"
wav="$2"
here="$(cd "$(dirname "$0")" && pwd)"
songc="${SONGC:-$here/../build/tools/songc}"
[ -x "$songc" ] || { echo "sections.sh: no song compiler at $songc (set SONGC)" >&2; exit 2; }
[ -f "$wav" ] || { echo "sections.sh: no file $wav" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# songc's summary lines: "SONG: marker NAME at BAR:BEAT:TICK, SECONDS s".
"$songc" "$song" "$work/song.bin" 2>"$work/summary" || { cat "$work/summary" >&2; exit 1; }
sed -E -n 's/.*: marker ([A-Za-z0-9_-]+) at ([0-9]+):[0-9]+:[0-9]+, ([0-9.]+) s$/\1 \2 \3/p' \
  "$work/summary" >"$work/markers"
[ -s "$work/markers" ] || { echo "sections.sh: $song has no markers" >&2; exit 1; }
length=$(sox --i -D "$wav")

if [ "$markdown" = 1 ]; then
  echo "| section | bars | RMS (dB) | spectral centroid (Hz) |"
  echo "|---|---|---|---|"
else
  echo "section bars start_s end_s rms_db centroid_hz"
fi
mapfile -t lines <"$work/markers"
for i in "${!lines[@]}"; do
  read -r name bar start <<<"${lines[$i]}"
  if [ $((i + 1)) -lt ${#lines[@]} ]; then
    read -r _ next_bar end <<<"${lines[$((i + 1))]}"
    bars="$bar-$((next_bar - 1))"
  else
    end="$length"
    bars="$bar-"
  fi
  sox "$wav" "$work/section.wav" remix 1v0.5,2v0.5 trim "$start" "=$end"
  rms=$(sox "$work/section.wav" -n stats 2>&1 | awk '/^RMS lev dB/ {print $4; exit}')
  centroid=$(sox "$work/section.wav" -n stat -freq 2>&1 |
    awk 'NF == 2 && $1 + 0 == $1 {s += $1 * $2; w += $2} END {printf "%.0f", (w > 0 ? s / w : 0)}')
  if [ "$markdown" = 1 ]; then
    echo "| $name | $bars | $rms | $centroid |"
  else
    echo "$name $bars $start $end $rms $centroid"
  fi
done
