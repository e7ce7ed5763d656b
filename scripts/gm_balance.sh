#!/usr/bin/env bash
# Measures how well the default General MIDI bank keeps a MIDI file's
# balance: every channel that plays notes is rendered alone (midisolo writes
# a copy of the file with only that channel), once through the import and the
# offline renderer (songc, render) and once through the reference renderer
# (fluidsynth with the FluidR3 General MIDI sound font), and each render's
# integrated loudness is measured with ffmpeg's ebur128 filter. The whole
# file is rendered both ways as well.
#
# The two renderers play at levels of their own, so a channel is judged by
# its balance: its loudness less the whole file's, ours against the
# reference's. "delta" is that difference in LU (positive: louder in the mix
# than the reference has it). Alongside: the frequency centroid in Hz
# (scripts/centroid.sh: about that of the render's whole power over frequency) and
# the whole file's loudness range (LRA) in LU.
#
# A channel is too quiet to judge when its reference render is more than
# 30 LU below the whole file (it is then inaudible in the mix whatever its
# level) or has nothing above the meter's -70 LUFS gate; it is listed with
# "skip".
#
# Usage: gm_balance.sh [--check LU] [--build DIR] [--jobs N] FILE.mid...
# Prints one line per file and channel:
#   FILE CH ref LUFS ours LUFS delta LU ref-centroid Hz ours-centroid Hz
# and per file its whole-mix line (CH "all", with the LRA of each). With
# --check LU, exits 1 when a judged channel's |delta| exceeds LU, and names it.
# Needs: fluidsynth, fluid-soundfont-gm, ffmpeg, awk; the build's songc,
# render and midisolo (default: build/ beside this script's folder).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
check=""
jobs=4
while [ $# -gt 0 ]; do
  case "$1" in
    --check) check="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    --) shift; break ;;
    -*) echo "gm_balance.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || { echo "usage: gm_balance.sh [--check LU] [--build DIR] [--jobs N] FILE.mid..." >&2; exit 2; }
soundfont=/usr/share/sounds/sf2/FluidR3_GM.sf2
for tool in songc render midisolo; do
  [ -x "$build/tools/$tool" ] || { echo "gm_balance.sh: no $build/tools/$tool" >&2; exit 2; }
done
command -v fluidsynth >/dev/null || { echo "gm_balance.sh: fluidsynth is missing" >&2; exit 2; }
[ -f "$soundfont" ] || { echo "gm_balance.sh: $soundfont is missing (fluid-soundfont-gm)" >&2; exit 2; }

work="$(mktemp -d -t gm_balance.XXXXXX)"
trap 'rm -rf "$work"' EXIT

# Integrated loudness, loudness range and frequency centroid of a WAVE file:
# "I LRA CENTROID".
measure() {
  local wav="$1" ebur centroid
  ebur=$(ffmpeg -hide_banner -nostats -i "$wav" -af ebur128 -f null - 2>&1)
  centroid=$(bash "$root/scripts/centroid.sh" "$wav")
  awk -v c="$centroid" '
    /Integrated loudness:/ {f = 1} f && /I:/ {i = $2}
    /Loudness range:/ {g = 1} g && /LRA:/ {r = $2; g = 0}
    END {print i, r, c}' <<<"$ebur"
}

# One render pair: a file's channel (or "all"), measured both ways.
# Writes "FILE CH refI refLRA refCentroid oursI oursLRA oursCentroid".
one() {
  local mid="$1" ch="$2" dir
  dir="$work/$(basename "$mid" .mid).$ch"
  mkdir -p "$dir"
  if [ "$ch" = all ]; then cp "$mid" "$dir/in.mid"; else "$build/tools/midisolo" "$mid" "$ch" "$dir/in.mid"; fi
  fluidsynth -ni -q -F "$dir/ref.wav" -r 44100 "$soundfont" "$dir/in.mid" >/dev/null 2>&1
  "$build/tools/songc" "$dir/in.mid" "$dir/ours.bin" 2>/dev/null
  "$build/tools/render" --song "$dir/ours.bin" "$dir/ours.wav" >/dev/null 2>&1
  echo "$(basename "$mid") $ch $(measure "$dir/ref.wav") $(measure "$dir/ours.wav")"
  rm -rf "$dir"
}
export -f one measure
export build soundfont work root

for mid in "$@"; do
  [ -f "$mid" ] || { echo "gm_balance.sh: no file $mid" >&2; exit 2; }
  echo "$mid all"
  for ch in $("$build/tools/midisolo" "$mid"); do echo "$mid $ch"; done
done | xargs -P "$jobs" -L 1 bash -c 'one "$0" "$1"' >"$work/measured"

# Per file: the whole mix first, then its channels in order, each judged
# against the mix.
sort -k1,1 -k2,2n "$work/measured" | awk -v check="$check" '
  { file[NR] = $1; ch[NR] = $2; ri[NR] = $3; rl[NR] = $4; rc[NR] = $5; oi[NR] = $6; ol[NR] = $7; oc[NR] = $8
    if ($2 == "all") { mixRef[$1] = $3; mixOurs[$1] = $6 } }
  END {
    bad = 0
    printf "%-28s %3s %8s %8s %7s %7s %7s\n", "file", "ch", "ref", "ours", "delta", "refHz", "oursHz"
    for (n = 1; n <= NR; n++) {
      if (ch[n] == "all") {
        printf "%-28s %3s %8.1f %8.1f %7s %7d %7d  LRA %.1f against %.1f\n", file[n], "all", ri[n], oi[n], "", rc[n], oc[n], ol[n], rl[n]
        continue
      }
      if (ri[n] <= -70 || ri[n] < mixRef[file[n]] - 30) {
        printf "%-28s %3s %8.1f %8.1f %7s %7d %7d\n", file[n], ch[n], ri[n], oi[n], "skip", rc[n], oc[n]
        continue
      }
      delta = (oi[n] - mixOurs[file[n]]) - (ri[n] - mixRef[file[n]])
      mark = ""
      if (check != "" && (delta > check || delta < -check)) { mark = "  OUTSIDE"; bad = 1 }
      printf "%-28s %3s %8.1f %8.1f %+7.1f %7d %7d%s\n", file[n], ch[n], ri[n], oi[n], delta, rc[n], oc[n], mark
    }
    exit bad
  }'
