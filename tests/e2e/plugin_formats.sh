#!/usr/bin/env bash
# The plugin's LV2 bundle passes lv2info, and the JACK application, run
# under a JACK server with the dummy driver, plays a note sent to its MIDI
# input. Usage: plugin_formats.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$1"
work="$(mktemp -d)"
server="nuvrak-test-$$"
pids=()
# Stops the application before its server (a JACK client whose server went
# away first can hang in its shutdown), and kills what is still running after
# three seconds, so that the test never waits on a stuck process.
stop() {
  local pid="$1"
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 30); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop "${pids[i]}"; done
  rm -rf "$work"
}
trap cleanup EXIT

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

export JACK_DEFAULT_SERVER="$server"
# A loaded machine (a parallel build or test run) can delay a client's cycle
# well past JACK's usual limit; a long client timeout keeps the server from
# dropping the clients for it, which is not what this test is about.
jackd --no-realtime -t 10000 -n "$server" -d dummy -r 44100 -p 256 > "$work/jackd.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  if jack_lsp > /dev/null 2>&1; then break; fi
  sleep 0.1
done
"$build/bin/nuvrak" > "$work/app.log" 2>&1 &
pids+=($!)
if ! "$build/tests/plugin/jack_note_client" "nuvrak belsamor" 20; then
  echo "the JACK application did not play the note"
  cat "$work/jackd.log" "$work/app.log"
  exit 1
fi
echo "lv2info accepts the bundle; the JACK application plays a note"
