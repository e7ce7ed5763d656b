#!/usr/bin/env bash
# The player under a private PulseAudio that fails it:
#  1. the server hangs (SIGSTOP) while the song plays: SIGTERM still ends
#     the player within one second, with exit code 0;
#  2. the server dies mid-song (SIGKILL) and is started again: the player
#     finds the lost device, reopens it and the sink carries the song again.
#
# Usage: pulse_outage.sh BUILD_DIR SOURCE_DIR
# Needs: pulseaudio (pulseaudio), pactl, pacat and parec (pulseaudio-utils),
# sox (sox).
set -u
build="$1"
player="$build/app/player"

for tool in pulseaudio pactl pacat parec sox; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIPPED: $tool is not installed"
    exit 0
  fi
done
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[ -x "$player" ] || fail "no player at $player"

work="$(mktemp -d)"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -CONT "$pid" 2>/dev/null; kill -KILL "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/lib/private_pulse.bash"
pulse_environment

start_player() {
  SDL_AUDIODRIVER=pulseaudio "$player" >"$work/player.log" 2>&1 &
  player_pid=$!
  pids+=($player_pid)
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
parec -d nullsink.monitor --rate=44100 --channels=2 --format=s16le >"$work/after.raw" 2>"$work/parec.log" &
pids+=($!)
sleep 4
bytes=$(stat -c %s "$work/after.raw")
[ "$bytes" -gt 176400 ] || fail "only $bytes bytes recorded after the restart: $(cat "$work/parec.log")"
level=$(rms "$work/after.raw")
echo "after the server's restart: $bytes bytes recorded, RMS $level"
awk -v r="$level" 'BEGIN { exit !(r > 0.005) }' || fail "the sink carries no song after the server's restart (RMS $level)"
end_player "server restarted"
echo "PASS"
