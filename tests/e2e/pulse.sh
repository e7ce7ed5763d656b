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
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

# A server of our own: its own runtime, state and socket, so that nothing
# of a desktop's sound server is touched and nothing of ours is left.
mkdir -p "$work/runtime" "$work/home" "$work/state"
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/home/.config"
export PULSE_RUNTIME_PATH="$work/runtime/pulse" PULSE_STATE_PATH="$work/state"
socket="$work/runtime/native"
export PULSE_SERVER="unix:$socket"
unset DISPLAY WAYLAND_DISPLAY

pulseaudio -n --daemonize=no --system=false --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
  --disable-shm=yes --log-target=stderr \
  -L "module-native-protocol-unix socket=$socket auth-anonymous=1" \
  -L "module-null-sink sink_name=nullsink rate=44100 channels=2" \
  2>"$work/pulseaudio.log" &
pids+=($!)
for _ in $(seq 100); do
  pactl info >/dev/null 2>&1 && break
  kill -0 "${pids[0]}" 2>/dev/null || fail "pulseaudio did not start: $(tail -5 "$work/pulseaudio.log")"
  sleep 0.1
done
pactl info >/dev/null 2>&1 || fail "pulseaudio does not answer: $(tail -5 "$work/pulseaudio.log")"
pactl set-default-sink nullsink || fail "no null sink"

# An idle null sink stalls its first clients for about two seconds; a
# silent stream started early wakes it.
pacat -p -d nullsink --latency-msec=20 </dev/zero &
pids+=($!)
sleep 2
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
stats=$(sox -t raw -r 44100 -e signed -b 16 -c 2 "$work/recorded.raw" -n stat 2>&1)
rms=$(echo "$stats" | awk '/RMS +amplitude/ {print $3}')
peak=$(echo "$stats" | awk '/Maximum amplitude/ {print $3}')
echo "recorded $bytes bytes: RMS $rms, peak $peak"
awk -v r="$rms" 'BEGIN { exit !(r > 0.005) }' || fail "the sink carried no song (RMS $rms)"
echo "PASS"
