#!/usr/bin/env bash
# The player under a real sound server: a private PulseAudio with a null
# sink, whose monitor is recorded while the player plays; the recording must
# carry the song (clearly above silence), and SIGTERM must end the player
# with exit code 0.
#
# Usage: pulse.sh BUILD_DIR SOURCE_DIR
# Needs: pulseaudio (pulseaudio), pactl, pacat and parec (pulseaudio-utils),
# sox (sox).
set -u
build="$1"
player="$build/app/player"

source "$(dirname "$0")/lib/private_pulse.bash"
pulse_player_test TERM
pulse_environment
pulse_start
parec -d nullsink.monitor --rate=44100 --channels=2 --format=s16le >"$work/recorded.raw" 2>"$work/parec.log" &
pids+=($!)
sleep 0.5

SDL_AUDIODRIVER=pulseaudio "$player" >"$work/player.log" 2>&1 &
player_pid=$!
pids+=($player_pid)
sleep 4
kill -0 "$player_pid" 2>/dev/null || fail "the player ended by itself: $(cat "$work/player.log")"
kill -TERM "$player_pid"
rc=0
for _ in $(seq 100); do
  kill -0 "$player_pid" 2>/dev/null || break
  sleep 0.05
done
kill -0 "$player_pid" 2>/dev/null && fail "the player did not end within five seconds of SIGTERM"
wait "$player_pid"
rc=$?
[ "$rc" -eq 0 ] || fail "the player exited with code $rc after SIGTERM"
sleep 0.3

bytes=$(stat -c %s "$work/recorded.raw")
[ "$bytes" -gt 176400 ] || fail "only $bytes bytes recorded: $(cat "$work/parec.log")"
rms=$(rms "$work/recorded.raw")
echo "recorded $bytes bytes: RMS $rms"
awk -v r="$rms" 'BEGIN { exit !(r > 0.005) }' || fail "the sink carried no song (RMS $rms)"
echo "PASS"
