#!/usr/bin/env bash
# How long the embedded song takes to synthesise on one core, against how
# long the one-thread decoder takes to decode the song's own Ogg Vorbis q5
# recording on the same core: the two run in turn, A B A B ..., in one call,
# and the script prints each one's median wall time (seconds) and the median
# of the pairs' ratios (render time / decode time), the figure to quote.
#
#   bash bench/decoder_ratio.sh [BUILD_DIR] [RUNS] [CPU]
#
# BUILD_DIR defaults to build, RUNS (counted pairs, after one warm-up pair)
# to 9, CPU (the core both are pinned to) to the last one this process may
# use. Needs ffmpeg with libvorbis and taskset.
set -euo pipefail

build=${1:-build}
runs=${2:-9}
cpu=${3:-$(taskset -pc $$ | sed 's/.*: //; s/.*[,-]//')}
render="$build/tools/render"
[[ -x $render ]] || { echo "decoder_ratio: no $render (build the render target first)" >&2; exit 2; }
command -v ffmpeg >/dev/null || { echo "decoder_ratio: needs ffmpeg" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/decoder_ratio.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The recording: the seed-1 render, encoded at quality 5.
"$render" --seed 1 "$work/song.wav" >/dev/null
ffmpeg -loglevel error -y -i "$work/song.wav" -c:a libvorbis -q:a 5 "$work/song.ogg"

source "$(dirname "$0")/lib/pinned_timing.bash"

renders=()
decodes=()
ratios=()
for ((i = 0; i <= runs; ++i)); do
    r=$(seconds "$render" --seed 1 "$work/out.wav")
    d=$(seconds ffmpeg -threads 1 -i "$work/song.ogg" -f null -)
    ((i == 0)) && continue  # the warm-up pair
    renders+=("$r")
    decodes+=("$d")
    ratios+=("$(echo "$r $d" | awk '{ printf "%.6f\n", $1 / $2 }')")
done

echo "core $cpu, $runs pairs"
echo "render (one thread):   $(median "${renders[@]}") s median wall"
echo "ffmpeg -threads 1:     $(median "${decodes[@]}") s median wall"
printf 'decoder ratio:         %.2f (median of render/decode per pair; range %s - %s)\n' \
    "$(median "${ratios[@]}")" "$(printf '%s\n' "${ratios[@]}" | sort -g | head -1)" \
    "$(printf '%s\n' "${ratios[@]}" | sort -g | tail -1)"
