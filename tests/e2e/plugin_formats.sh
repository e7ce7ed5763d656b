#!/usr/bin/env bash
# The plugin's LV2 bundle passes lv2info, and the JACK application, run
# under a JACK server with the dummy driver at 48000 Hz: it prints its usage
# for --help without starting, connects itself to the server's audio
# outputs (not with --no-connect), reports its output latency on its ports,
# plays a note sent to its MIDI input and ends when its server stops.
# Usage: plugin_formats.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$1"
work="$(mktemp -d)"
server="nuvrak-test-$$"
source "$(dirname "$0")/lib/jack_server.bash"

# lv2info sees this bundle and the system's LV2 core bundles (which define the plugin classes).
mkdir "$work/lv2"
ln -s "$build/bin/nuvrak.lv2" "$work/lv2/nuvrak.lv2"
LV2_PATH="$work/lv2:/usr/lib/lv2" lv2info urn:nuvrak:belsamor > "$work/lv2info.txt"
for expected in "Name:              nuvrak belsamor" "Class:             Instrument" \
                "http://lv2plug.in/ns/ext/state#interface" "Symbol:      filter1_cutoff" \
                "Symbol:      compOutputGain" "Symbol:      channel"; do
  if ! grep -qF "$expected" "$work/lv2info.txt"; then
    echo "lv2info does not show: $expected"
    head -20 "$work/lv2info.txt"
    exit 1
  fi
done

if ! timeout 5 "$build/bin/nuvrak" --help > "$work/help.txt" 2>&1 || ! grep -q "^usage: nuvrak" "$work/help.txt"; then
  echo "nuvrak --help does not print its usage and end"
  cat "$work/help.txt"
  exit 1
fi

start_jack 48000
# Waits until `jack_lsp ARGS` shows TEXT, for up to five seconds.
wait_for_ports() {
  local text="$1"
  shift
  for _ in $(seq 50); do
    if jack_lsp "$@" 2>/dev/null | grep -qF -- "$text"; then return 0; fi
    sleep 0.1
  done
  return 1
}
# The second instance plays a bank of its own: a quiet sine, peaking near
# 0.065 (the factory bank's piano peaks near 0.29 for this note).
printf 'patch 0\n  osc1.mode sine\n  osc1.level 20\n  channel.gain 127\nend\n' > "$work/sine.song"
"$build/bin/nuvrak" --no-connect --name "nuvrak quiet" --bank "$work/sine.song" > "$work/quiet.log" 2>&1 &
quiet_pid=$!
pids+=($quiet_pid)
"$build/bin/nuvrak" > "$work/app.log" 2>&1 &
app_pid=$!
pids+=($app_pid)
wait_for_ports "nuvrak quiet:out_right" && wait_for_ports "nuvrak belsamor:out_right" ||
  { cat "$work/app.log" "$work/quiet.log"; echo "the JACK application's ports did not appear"; exit 1; }
# Connected by itself: its outputs to the server's first two audio outputs.
wait_for_ports "   system:playback_2" -c "nuvrak belsamor:out_right" ||
  { jack_lsp -c; cat "$work/app.log"; echo "the JACK application did not connect itself"; exit 1; }
if jack_lsp -c "nuvrak quiet:out_left" | grep -q "system:"; then
  echo "the JACK application connected itself although told not to"
  exit 1
fi
# The output is 52 frames late at 48000 Hz (the resampler's delay).
jack_lsp -l "nuvrak belsamor:out_left" > "$work/latency.txt"
if ! grep -qF "port capture latency = [ 52 52 ]" "$work/latency.txt"; then
  echo "the JACK application does not report its 52 frames of latency:"
  cat "$work/latency.txt"
  exit 1
fi
if ! "$build/tests/plugin/jack_note_client" "nuvrak belsamor" 20; then
  echo "the JACK application did not play the note"
  cat "$work/jackd.log" "$work/app.log"
  exit 1
fi
"$build/tests/plugin/jack_note_client" "nuvrak quiet" 20 > "$work/note.txt" ||
  { cat "$work/quiet.log"; echo "the JACK application with --bank did not play the note"; exit 1; }
peak="$(sed -n 's/^peak after the note: //p' "$work/note.txt")"
awk -v p="$peak" 'BEGIN { exit !(p > 0.03 && p < 0.12) }' || { echo "--bank: peak $peak, not the bank's sine"; exit 1; }
# Its server gone, the application ends by itself.
kill "$jackd_pid"
wait "$jackd_pid" 2>/dev/null || true
for _ in $(seq 50); do
  if ! kill -0 "$app_pid" 2>/dev/null && ! kill -0 "$quiet_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if kill -0 "$app_pid" 2>/dev/null; then
  echo "the JACK application keeps running after its server stopped"
  exit 1
fi
echo "lv2info accepts the bundle; the JACK application connects itself, reports its latency, plays a note and ends with its server"
