#!/usr/bin/env bash
# The default General MIDI bank keeps a file's balance: every channel of a
# few files of the corpus, rendered alone, sits within 4 LU of where the
# reference renderer (fluidsynth with FluidR3_GM, from scripts/setup.sh's
# test packages) puts it against the whole file (scripts/gm_balance.sh).
#
# The files cover the families the corpus plays most and what moves the
# level: tttheme2 (13 channels: pianos, organ, guitars, basses, strings,
# brass, reeds, the drums), keep_on_rolling (10 channels, brass and pipes),
# modern_motion (synth leads and pads against the drums), busy_schedule
# (volume ramps on strings and reeds) and careless_perc (drums and keys at
# full velocity). A channel is judged only when it can be heard in the
# reference's mix (no more than 30 LU below it, something above the meter's
# gate); the script lists the others as "skip".
set -euo pipefail
build="$1"
source_dir="$2"
corpus=/usr/share/games/openttd/baseset/openmsx
files=()
for name in tttheme2 keep_on_rolling modern_motion busy_schedule careless_perc_redfarn; do
  [ -f "$corpus/$name.mid" ] || { echo "no $corpus/$name.mid (scripts/setup.sh installs openttd-openmsx)"; exit 1; }
  files+=("$corpus/$name.mid")
done
bash "$source_dir/scripts/gm_balance.sh" --check 4 --build "$build" --jobs 4 "${files[@]}"
