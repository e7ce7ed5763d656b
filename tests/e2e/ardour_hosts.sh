#!/usr/bin/env bash
# The plugin in Ardour 7 run headless, as LV2 and as VST3, in sessions at
# 44100 and 48000 Hz: a MIDI region played by a track whose instrument is
# the plugin, exported by ardour7-export, against `render` of the same
# song (sound, pitch, onset; at 44100 Hz the samples themselves), and a
# bank of the test's own in the plugin's saved state that survives three
# openings of the session with the state file untouched, and is in the
# state again when the session is saved anew (its patches' edits, routings
# and texts included). Usage: ardour_hosts.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$1"
source="$2"
lib="$source/tests/e2e/lib"
work="$(mktemp -d "${TMPDIR:-/tmp}/nuvrak-ardour-XXXXXX")"
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
fail() {
  echo "$*"
  exit 1
}

# A fresh Ardour configuration and plugin cache, and only this build's
# plugins on the paths.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
mkdir -p "$HOME" "$work/lv2" "$work/vst3"
ln -s "$build/bin/nuvrak.lv2" "$work/lv2/nuvrak.lv2"
ln -s "$build/bin/nuvrak.vst3" "$work/vst3/nuvrak.vst3"
export LV2_PATH="$work/lv2:/usr/lib/lv2" VST3_PATH="$work/vst3" NUVRAK_SEED=7

# The bank: a sine on patch 0 (key 69 at 220 Hz) and things only a bank
# carries: a text, a second patch with edits and a routing.
cat >"$work/bank.song" <<'SONG'
global
  masterHighCut 127
end
text 0 "state test"
patch 0
  osc1.mode sine
  osc1.level 100
  channel.gain 127
end
patch 1
  osc1.mode pulse
  filter1.cutoff 33
  mod velocity 40 filter1.cutoff
end
SONG
# At Ardour's default 120 bpm: the note starts at 0.5 s and lasts a second.
note_seconds=0.5
{ echo "ticksPerQuarter 480"; cat "$work/bank.song"
  printf 'tempo 0 500000\nchannel 0\n  on 480 69 100\n  off 1440 69\nend\n'; } >"$work/test.song"
"$build/tools/songc" --export-midi "$work/test.song" "$work/test.mid"
"$build/tools/songc" "$work/test.song" "$work/test.bin"
"$build/tools/render" --song "$work/test.bin" --seed 7 --float --tail 1 "$work/reference.wav" >/dev/null

# Ardour finds a VST3 module through its scanner, which caches what it
# found; the uid is what a session names the plugin by.
vst3_uid="$(LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -v "$work/vst3/nuvrak.vst3" 2>&1 |
  sed -n 's/.*VST3Info uid="\([0-9A-F]*\)".*/\1/p')"
[ -n "$vst3_uid" ] || fail "Ardour's scanner does not find the VST3 module"

# ardour7-lua SCRIPT with the globals set in front of it.
ardour_lua() {
  local dir="$1" name="$2" rate="$3" mode="$4" type="${5:-}" id="${6:-}"
  { echo "DIR='$dir' NAME='$name' RATE=$rate MODE='$mode' PTYPE='$type' PID='$id'"
    cat "$lib/ardour_session.lua"; } >"$work/script.lua"
  # Ardour itself, on a loaded machine, now and then crashes after the
  # script's work (a segmentation fault while it saves or closes the
  # session, seen once with the VST3 module and never alone); a run that
  # ends by a signal is tried again, a session being created anew.
  local status
  for attempt in 1 2 3; do
    status=0
    timeout 120 ardour7-lua "$work/script.lua" >"$work/lua.log" 2>&1 || status=$?
    [ "$status" -gt 128 ] || break
    echo "ardour7-lua $mode ended with status $status; again"
    [ "$mode" = create ] && rm -rf "$dir"
  done
  [ "$status" = 0 ] || { cat "$work/lua.log"; fail "ardour7-lua $mode failed"; }
}

for format in LV2 VST3; do
  id="urn:nuvrak:belsamor"
  [ "$format" = VST3 ] && id="$vst3_uid"
  for rate in 44100 48000; do
    # Ardour names the session's media folder after the session's folder.
    name="$format-$rate"
    dir="$work/$name"
    ardour_lua "$dir" "$name" "$rate" create "$format" "$id"
    latency="$(sed -n 's/^plugin .* latency \([0-9]*\)$/\1/p' "$work/lua.log")"
    expected_latency=0
    [ "$rate" = 48000 ] && expected_latency=52
    [ "$latency" = "$expected_latency" ] || fail "$format at $rate Hz: latency '$latency', not $expected_latency"
    # Ardour lists the factory sounds as LV2 presets (VST3 has them as the
    # values of its program parameter, which Ardour does not list).
    if [ "$format" = LV2 ] && ! grep -q "^presets .*|GM piano|" "$work/lua.log"; then
      grep "^presets" "$work/lua.log"
      fail "Ardour lists no preset GM piano"
    fi
    python3 "$lib/ardour_session.py" put-bank "$dir" "$name" "$format" "$work/bank.song"
    python3 "$lib/ardour_session.py" add-midi "$dir" "$name" "$work/test.mid" 2.0
    state="$(python3 "$lib/ardour_session.py" state-file "$dir" "$name" "$format")"
    saved="$(md5sum <"$state")"
    for opening in 1 2 3; do
      out="$work/$format-$rate-$opening.wav"
      # ardour7-export itself sometimes frees its export format twice when
      # an export ends (an abort in the destructor of its export format's description
      # on the audio engine's thread), and once in a while, on a loaded
      # machine, never finishes; such a run is tried again, up to three
      # times. Every attempt is an opening of the session.
      for attempt in 1 2 3; do
        status=0
        timeout 90 ardour7-export -b float -o "$out" "$dir" "$name" >"$work/export.log" 2>&1 || status=$?
        [ "$(md5sum <"$state")" = "$saved" ] || fail "$format at $rate Hz, opening $opening: $state changed"
        [ "$status" -ge 124 ] || break
        echo "ardour7-export ended with status $status; again"
      done
      [ "$status" = 0 ] || { cat "$work/export.log"; fail "$format at $rate Hz: ardour7-export failed"; }
      if grep -E "nuvrak: |lilv|NULL state" "$work/export.log"; then
        fail "$format at $rate Hz, opening $opening: the plugin or its state complained"
      fi
      [ "$(md5sum <"$state")" = "$saved" ] || fail "$format at $rate Hz, opening $opening: $state changed"
      echo -n "$format $rate Hz, opening $opening: "
      python3 "$lib/ardour_session.py" compare "$out" "$work/reference.wav" "$rate" "$note_seconds" ||
        fail "$format at $rate Hz, opening $opening: the export is not render's"
    done
    # Saved anew, the state holds the bank with everything a bank carries.
    ardour_lua "$dir" "$name" "$rate" resave
    bank="$(python3 "$lib/ardour_session.py" get-bank "$dir" "$name" "$format")"
    for expected in 'text 0 "state test"' "osc1.mode sine" "filter1.cutoff 33" "mod velocity 40 filter1.cutoff"; do
      grep -qF "$expected" <<<"$bank" || { echo "$bank" | head -30; fail "$format at $rate Hz: the saved bank lost: $expected"; }
    done
  done
done
# A bank of one's own reaches the VST3 plugin as a preset file, which
# Ardour lists among the plugin's presets. (Loading it through Ardour's Lua
# API, load_preset, never returns when Ardour runs headless: the plugin's
# state restore asks the host to re-read the parameters, which Ardour
# answers on its user interface's thread.)
presets="$HOME/.vst3/presets/nuvrak/nuvrak belsamor"
mkdir -p "$presets"
"$build/bin/nuvrak-bank-preset" "$work/bank.song" "$presets/state test.vstpreset"
ardour_lua "$work/VST3-preset" VST3-preset 44100 create VST3 "$vst3_uid"
grep -q "^presets .*state test" "$work/lua.log" || { grep "^presets" "$work/lua.log"; fail "Ardour does not list the bank's VST3 preset"; }
echo "Ardour lists the VST3 preset file made from a bank"
echo "Ardour plays the LV2 and VST3 plugins like render at 44100 and 48000 Hz and keeps their banks"
