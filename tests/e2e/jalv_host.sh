#!/usr/bin/env bash
# The LV2 plugin in jalv on a JACK server with the dummy driver, started
# three times from one saved state (-l DIR) that holds a bank of the test's
# own and, as sessions saved by earlier versions of the plugin do, the file
# keys as the empty path: each time the note sent to it sounds with the
# state's bank, the plugin complains of nothing and the state file stays as
# it was. Usage: jalv_host.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$1"
work="$(mktemp -d /tmp/nuvrak-jalv-XXXXXX)"
server="nuvrak-jalv-$$"
source "$(dirname "$0")/lib/jack_server.bash"
fail() {
  echo "$*"
  exit 1
}

mkdir "$work/lv2" "$work/state"
ln -s "$build/bin/nuvrak.lv2" "$work/lv2/nuvrak.lv2"
export LV2_PATH="$work/lv2:/usr/lib/lv2" NUVRAK_SEED=7
# A quiet sine on patch 0, peaking near 0.065: the factory bank's piano
# peaks near 0.29 for this note.
cat >"$work/state/manifest.ttl" <<'TTL'
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .

<state.ttl>
	a pset:Preset ;
	lv2:appliesTo <urn:nuvrak:belsamor> ;
	rdfs:seeAlso <state.ttl> .
TTL
cat >"$work/state/state.ttl" <<'TTL'
@prefix atom: <http://lv2plug.in/ns/ext/atom#> .
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .

<>
	a pset:Preset ;
	lv2:appliesTo <urn:nuvrak:belsamor> ;
	state:state [
		<urn:nuvrak:belsamor#bankFile> <> ;
		<urn:nuvrak:belsamor#exportFile> <> ;
		<urn:distrho:bank> """global
  masterHighCut 127
end
text 0 "jalv"
patch 0
  osc1.mode sine
  osc1.level 20
  channel.gain 127
end
"""
	] .
TTL
saved="$(md5sum <"$work/state/state.ttl")"

start_jack 48000
for opening in 1 2 3; do
  # jalv reads commands from its standard input and ends at its end: a
  # FIFO held open here keeps it running.
  rm -f "$work/commands"
  mkfifo "$work/commands"
  exec 3<>"$work/commands"
  jalv -n "nuvrak jalv" -x -l "$work/state" urn:nuvrak:belsamor <&3 >"$work/jalv.log" 2>&1 &
  jalv_pid=$!
  pids+=($jalv_pid)
  "$build/tests/plugin/jack_note_client" "nuvrak jalv" 20 >"$work/note.txt" ||
    { cat "$work/jalv.log" "$work/note.txt"; fail "opening $opening: jalv did not play the note"; }
  peak="$(sed -n 's/^peak after the note: //p' "$work/note.txt")"
  stop "$jalv_pid"
  exec 3>&-
  if grep -E "^nuvrak: |[Ee]rror|NULL state" "$work/jalv.log"; then fail "opening $opening: the plugin or its state complained"; fi
  [ "$(md5sum <"$work/state/state.ttl")" = "$saved" ] || fail "opening $opening: jalv's state file changed"
  # The state's sine, not the factory bank's piano.
  awk -v p="$peak" 'BEGIN { exit !(p > 0.03 && p < 0.12) }' || fail "opening $opening: peak $peak, not the state's bank"
  echo "opening $opening: peak $peak with the state's bank, state file untouched"
done
echo "jalv restores the plugin's state three times without touching it"
