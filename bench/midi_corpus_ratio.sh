#!/usr/bin/env bash
# How fast the MIDI corpus (the General MIDI files of the openmsx music set)
# renders through the default bank on one core, against the General MIDI
# reference renderer (fluidsynth with FluidR3_GM, writing a file as fast as
# it can) on the same core: for each file the two run in turn, A B A B ...,
# and the script prints each file's median times and speed ratio (reference
# time / our time, both as wall seconds), then the geometric mean of the
# ratios, the figure to quote.
#
#   bash bench/midi_corpus_ratio.sh [BUILD_DIR] [RUNS] [CPU] [POLYPHONY]
#
# BUILD_DIR defaults to build, RUNS (counted pairs per file, after one
# warm-up pair) to 3, CPU (the core both are pinned to) to the last one this
# process may use, POLYPHONY (the reference's voice count) to 32, as many as
# our engine has. Needs the openttd-openmsx, fluidsynth and fluid-soundfont-gm
# packages and taskset.
set -euo pipefail

build=${1:-build}
runs=${2:-3}
cpu=${3:-$(taskset -pc $$ | sed 's/.*: //; s/.*[,-]//')}
polyphony=${4:-32}
corpus=/usr/share/games/openttd/baseset/openmsx
font=/usr/share/sounds/sf2/FluidR3_GM.sf2
for tool in "$build/tools/render" "$build/tools/songc"; do
    [[ -x $tool ]] || { echo "midi_corpus_ratio: no $tool (build it first)" >&2; exit 2; }
done
command -v fluidsynth >/dev/null || { echo "midi_corpus_ratio: needs fluidsynth" >&2; exit 2; }
[[ -f $font ]] || { echo "midi_corpus_ratio: needs $font" >&2; exit 2; }
shopt -s nullglob
files=("$corpus"/*.mid)
((${#files[@]} > 0)) || { echo "midi_corpus_ratio: no MIDI files in $corpus" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/midi_corpus_ratio.XXXXXX")
trap 'rm -rf "$work"' EXIT

source "$(dirname "$0")/lib/pinned_timing.bash"

echo "core $cpu, $runs pairs per file, reference polyphony $polyphony"
ratios=()
for midi in "${files[@]}"; do
    name=$(basename "$midi" .mid)
    # The import is done once, as a composer would: the render of the image
    # is what is timed.
    "$build/tools/songc" "$midi" "$work/$name.bin" >/dev/null 2>&1
    ours=()
    theirs=()
    for ((i = 0; i <= runs; ++i)); do
        o=$(seconds "$build/tools/render" --song "$work/$name.bin" --seed 1 "$work/ours.wav")
        t=$(seconds timeout 60 fluidsynth -ni -q -r 44100 -o synth.polyphony="$polyphony" -o synth.cpu-cores=1 \
            -F "$work/theirs.wav" "$font" "$midi")
        ((i == 0)) && continue
        ours+=("$o")
        theirs+=("$t")
    done
    # A file the reference does not finish within a minute (it never ends
    # some files) has no figure.
    if awk -v t="$(median "${theirs[@]}")" 'BEGIN { exit !(t >= 59) }'; then
        printf '%-32s the reference did not finish it within 60 s: left out\n' "$name"
        continue
    fi
    ratio=$(echo "$(median "${theirs[@]}") $(median "${ours[@]}")" | awk '{ printf "%.3f\n", $1 / $2 }')
    ratios+=("$ratio")
    printf '%-32s ours %8.3f s  reference %8.3f s  ratio %6.2f\n' "$name" "$(median "${ours[@]}")" \
        "$(median "${theirs[@]}")" "$ratio"
done
printf 'geometric mean of the ratios over %d files: %.2f\n' "${#ratios[@]}" \
    "$(printf '%s\n' "${ratios[@]}" | awk '{ s += log($1) } END { print exp(s / NR) }')"
