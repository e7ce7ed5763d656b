#!/usr/bin/env bash
# The player under a private PulseAudio that fails it:
#  1. the server hangs (SIGSTOP) while the song plays: SIGTERM still ends
#     the player within one second, with exit code 0;
#  2. the server dies mid-song (SIGKILL) and is started again: the player
#     finds the lost device, reopens it and the sink carries the song again;
#  3. no server is there when the player starts (SDL's own choice of driver,
#     which then falls to ALSA and finds no card): the player says so in one
#     line and nothing more while it waits (no flood of the sound library's
#     lines), and once the server is started the song reaches its sink;
#     the server lost again gives one line more, and quiet.
#
# Usage: pulse_outage.sh BUILD_DIR SOURCE_DIR
# Needs: pulseaudio (pulseaudio), pactl, pacat and parec (pulseaudio-utils),
# sox (sox).
set -u
build="$1"
player="$build/app/player"

source "$(dirname "$0")/lib/private_pulse.bash"
pulse_player_test CONT KILL
pulse_environment

# start_player [DRIVER]: SDL's audio driver, pulseaudio unless given ("" for
# SDL's own choice).
start_player() {
  local driver="${1-pulseaudio}"
  if [ -n "$driver" ]; then
    SDL_AUDIODRIVER="$driver" "$player" >"$work/player.log" 2>&1 &
  else
    env -u SDL_AUDIODRIVER "$player" >"$work/player.log" 2>&1 &
  fi
  player_pid=$!
  pids+=($player_pid)
}

# record_song FILE WHAT: four seconds of the sink must carry the song.
record_song() {
  parec -d nullsink.monitor --rate=44100 --channels=2 --format=s16le >"$1" 2>"$work/parec.log" &
  local parec_pid=$!
  pids+=($parec_pid)
  sleep 4
  kill -TERM "$parec_pid" 2>/dev/null
  local bytes level
  bytes=$(stat -c %s "$1")
  [ "$bytes" -gt 176400 ] || fail "only $bytes bytes recorded $2: $(cat "$work/parec.log")"
  level=$(rms "$1")
  echo "$2: $bytes bytes recorded, RMS $level"
  awk -v r="$level" 'BEGIN { exit !(r > 0.005) }' || fail "the sink carries no song $2 (RMS $level)"
}

# end_player WHAT: SIGTERM must end the player within one second, code 0.
end_player() {
  kill -0 "$player_pid" 2>/dev/null || fail "the player ended by itself ($1): $(cat "$work/player.log")"
  kill -TERM "$player_pid"
  local waited=0
  while kill -0 "$player_pid" 2>/dev/null; do
    [ "$waited" -ge 1000 ] && fail "SIGTERM did not end the player within one second ($1)"
    sleep 0.02
    waited=$((waited + 20))
  done
  wait "$player_pid"
  local rc=$?
  [ "$rc" -eq 0 ] || fail "the player exited with code $rc after SIGTERM ($1)"
  echo "$1: SIGTERM ended the player within one second, exit code 0"
}

# 1. A hanging server.
pulse_start
start_player
sleep 3
kill -STOP "$pulse_pid"
sleep 0.5
end_player "server stopped"
kill -CONT "$pulse_pid"
kill -KILL "$pulse_pid"
wait "$pulse_pid" 2>/dev/null

# 2. A server that dies and comes back.
pulse_start
start_player
sleep 3
kill -KILL "$pulse_pid"
wait "$pulse_pid" 2>/dev/null
sleep 1.5
kill -0 "$player_pid" 2>/dev/null || fail "the player ended when the server died: $(cat "$work/player.log")"
pulse_start
record_song "$work/after.raw" "after the server's restart"
end_player "server restarted"
kill -KILL "$pulse_pid"
wait "$pulse_pid" 2>/dev/null

# 3. No server at the start.
rm -f "$pulse_socket"
start_player ""
sleep 3
kill -0 "$player_pid" 2>/dev/null || fail "the player ended without a server: $(cat "$work/player.log")"
cp "$work/player.log" "$work/waiting.log"
echo "without a server, 3 s: $(wc -l <"$work/waiting.log") lines printed:"
sed 's/^/  | /' "$work/waiting.log"
pulse_start
expected="--- nuvrak - belsamor ---
No sound device is there; the song starts when one appears. Press Ctrl+C to close."
silent_wait=1
[ "$(cat "$work/waiting.log")" = "$expected" ] || silent_wait=0
record_song "$work/late.raw" "after the server's late start"
[ "$silent_wait" = 1 ] || fail "expected the title and one line on the missing device while waiting"
grep -qx "A sound device is there: playing." "$work/player.log" ||
  fail "the player did not say that the device is there: $(cat "$work/player.log")"
[ "$(wc -l <"$work/player.log")" -eq 3 ] || fail "more than one line after the server came: $(cat "$work/player.log")"
# An outage with SDL's own choice of driver: one line, then quiet.
kill -KILL "$pulse_pid"
wait "$pulse_pid" 2>/dev/null
sleep 3
echo "a server lost for 3 s: $(( $(wc -l <"$work/player.log") - 3 )) lines more"
[ "$(tail -n +4 "$work/player.log")" = "The sound device is gone; the song goes on when one appears." ] ||
  fail "expected one line on the lost device: $(tail -n +4 "$work/player.log")"
end_player "server started late"
echo "PASS"
