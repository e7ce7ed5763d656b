#!/usr/bin/env bash
# render's channel selection, its refusal of a section after the song's end
# and its clipping warning, on small song sources compiled with songc:
# --mute takes a channel out exactly as a song without that channel's notes
# sounds, --solo keeps only the channels named, and a render that clips says
# how many samples and when. Sections by marker name: a song source (and its
# MIDI export) given to --song renders as its image does, --from/--to NAME
# as the marker's own time, and names the song lacks are refused with the
# song's markers listed.
#
# Usage: render_options.sh BUILD_DIR SOURCE_DIR
set -u
build="$1"
source "$(dirname "$0")/lib/song_tools.bash" render_options

# song GLOBAL_LINES CHANNEL1_BLOCK > FILE: two channels, a pulse bass on 0
# and a sine lead on 1, whose last note ends at 2:1 (tick 512).
song() {
  cat <<SONG
tempo 0 120bpm
global
  compMode peak
  compThreshold 100
  compRatio 64
  compAttack 10
  compRelease 40
  $1
end
patch 0 bass
  transpose 76
  osc1.mode pulse
  osc1.level 90
  env1.release 20
end
patch 1 lead
  transpose 76
  osc1.mode sine
  osc1.level 100
  env1.release 20
end
channel 0
  program 0 bass
  note 1:1 c2 127 1/2
  note 1:3 g2 127 1/2
end
channel 1
$2
end
SONG
}
lead='  program 0 lead
  note 1:1 c4 127 1/4
  note 1:2 e4 127 1/4
  note 1:3 g4 127 1/2'
# The same song with channel 1's notes gone: a note-off at their end keeps
# the song's last event where it was.
song "compOutputGain 64" "$lead" >"$work/song.song"
song "compOutputGain 64" "  off 2:1 0" >"$work/without1.song"
song "compOutputGain 110" "$lead" >"$work/loud.song"
for name in song without1 loud; do
  "$songc" "$work/$name.song" "$work/$name.bin" 2>"$work/err.txt" || fail "songc $name: $(cat "$work/err.txt")"
done

# run NAME ARGS...: renders song.bin with ARGS into NAME.wav, stderr in NAME.txt.
run() {
  local name="$1"
  shift
  "$render" --seed 7 --tail 0.5 "$@" "$work/$name.wav" 2>"$work/$name.txt" ||
    fail "render $*: $(cat "$work/$name.txt")"
}
same() { cmp -s "$work/$1.wav" "$work/$2.wav" || fail "$1 and $2 differ"; echo "$1 = $2"; }

run plain --song "$work/song.bin"
run without1 --song "$work/without1.bin"
run mute1 --song "$work/song.bin" --mute 1
run solo0 --song "$work/song.bin" --solo 0
run soloBoth --song "$work/song.bin" --solo 0,1
run soloTwice --song "$work/song.bin" --solo 1 --solo=0
run solo1 --song "$work/song.bin" --solo 1
run soloAllMute0 --song "$work/song.bin" --mute 0
same mute1 without1
same solo0 without1
same soloBoth plain
same soloTwice plain
same solo1 soloAllMute0
cmp -s "$work/solo1.wav" "$work/plain.wav" && fail "--solo 1 renders the whole song"
cmp -s "$work/solo1.wav" "$work/solo0.wav" && fail "--solo 1 renders as --solo 0"
grep -q "channels heard: 1$" "$work/solo1.txt" || fail "--solo 1 does not say what is heard: $(cat "$work/solo1.txt")"
# A channel without notes is named in a warning and changes nothing.
run mute5 --song "$work/song.bin" --mute 5
same mute5 plain
grep -q "warning: .* plays no notes on channel(s) 5 " "$work/mute5.txt" || fail "no warning for channel 5: $(cat "$work/mute5.txt")"

# The limiter set too loud clips, and render says so; the plain song does not.
run loud --song "$work/loud.bin"
grep -Eq "^render: warning: the output clips: [0-9]+ samples beyond full scale, the first at [0-9.]+ s$" \
  "$work/loud.txt" || fail "no clipping warning: $(cat "$work/loud.txt")"
grep -q "clips" "$work/plain.txt" && fail "the plain song warns of clipping: $(cat "$work/plain.txt")"
echo "$(cat "$work/loud.txt")"

# refuse MESSAGE ARGS...: exit 2 with MESSAGE and no output file.
refuse() {
  local message="$1" rc=0
  shift
  "$render" "$@" "$work/x.wav" 2>"$work/err.txt" || rc=$?
  [ "$rc" -eq 2 ] || fail "render $* exited with $rc, not 2"
  grep -q -- "$message" "$work/err.txt" || fail "render $*: no \"$message\" in: $(cat "$work/err.txt")"
  [ ! -e "$work/x.wav" ] || fail "render $* left an output file"
  echo "render $*: $(head -1 "$work/err.txt")"
}
refuse "takes channels from 0 to 15" --song "$work/song.bin" --solo 16
refuse "takes channels from 0 to 15" --song "$work/song.bin" --mute 1,
refuse "takes channels from 0 to 15" --song "$work/song.bin" --solo a
refuse "leave no channel with notes" --song "$work/song.bin" --mute 0,1
refuse "leave no channel with notes" --song "$work/song.bin" --solo 3
# The song's last event is the note-off at 2:1, two seconds in.
refuse "after the song's last event at 2.00 s" --song "$work/song.bin" --from 2.5
refuse "after the song's last event" --song "$work/song.bin" --from 3:1
run atEnd --song "$work/song.bin" --from 2:1

# Markers at 1:2 (0.5 s) and 1:4 (1.5 s); the image compiled from the
# source, and the source's MIDI export (render and songc both give it the
# General MIDI bank) hold the same song.
{ echo "marker 1:2 second"; echo "marker 1:4 Fourth"; cat "$work/song.song"; } >"$work/marked.song"
"$songc" "$work/marked.song" "$work/marked.bin" 2>/dev/null || fail "songc marked.song"
"$songc" --export-midi "$work/marked.song" "$work/marked.mid" 2>/dev/null || fail "songc --export-midi marked.song"
"$songc" "$work/marked.mid" "$work/fromMidi.bin" 2>/dev/null || fail "songc marked.mid"
run source --song "$work/marked.song"
same source plain
# Each row: a section by name, and the same section by time or position
# (options joined by commas).
while read -r name by_name by_time; do
  # shellcheck disable=SC2086
  run "$name" --song "$work/marked.song" ${by_name//,/ }
  # shellcheck disable=SC2086
  run "${name}_time" --song "$work/marked.bin" ${by_time//,/ }
  same "$name" "${name}_time"
done <<'CASES'
fromSecond   --from=second                 --from=1:2
toFourth     --to=Fourth                   --to=1.5
between      --from=SECOND,--to=fourth     --from=0.5,--to=1:4
lastWins     --from=1:3,--from=second      --from=0.5
CASES
run midiSection --song "$work/marked.mid" --from second --to fourth
run imageSection --song "$work/fromMidi.bin" --from 1:2 --to 1:4
same midiSection imageSection

refuse "the song has no marker \"third\"; its markers: second, Fourth" --song "$work/marked.song" --from third
refuse "the song has no marker \"end\"; its markers: second, Fourth" --song "$work/marked.mid" --to end
refuse "names a marker, and the song has none (a song image keeps no markers" --song "$work/marked.bin" --from second
refuse "names a marker, and the song has none" --song "$work/song.song" --to second
refuse "the section ends before it starts" --song "$work/marked.song" --from Fourth --to second
echo "PASS"
