#!/usr/bin/env bash
# Prints the frequency centroid of a WAVE file in Hz: ffmpeg's frame statistics
# per 1024-sample frame of the mono mix, averaged with each frame's power as
# its weight (the mean square of its bins' magnitudes: their variance plus
# their mean squared), which makes it the centroid of the whole file's power
# over frequency; near-silent frames count for nothing.
# Usage: centroid.sh FILE.wav. Needs: ffmpeg, awk.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: centroid.sh FILE.wav" >&2; exit 2; }
ffmpeg -hide_banner -nostats -i "$1" -af \
  "pan=mono|c0=0.5*c0+0.5*c1,aspectralstats,ametadata=print:file=-" -f null - 2>/dev/null |
  awk -F= '/\.mean=/ {m = $2} /\.variance=/ {w = $2 + m * m} /\.centroid=/ {s += w * $2; n += w}
           END {printf "%.0f\n", (n > 0 ? s / n : 0)}'
