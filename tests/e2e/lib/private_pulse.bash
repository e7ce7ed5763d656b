# A private PulseAudio for the end-to-end tests: its own runtime, state and
# socket under a work folder, so that nothing of a desktop's sound server is
# touched and nothing of ours is left. Sourced by the tests; they define
# fail() and an array pids of processes to end, and set work (the player
# tests get all three from pulse_player_test).
#
# Needs: pulseaudio (pulseaudio), pactl and pacat (pulseaudio-utils).

# pulse_player_test SIGNALS...: the start of a test of the Linux player
# ($player) under the server: skipped (exit 0) where a tool is missing,
# fail(), a work folder and the array pids, whose processes are sent the
# SIGNALS in turn on exit before the folder is removed.
pulse_player_test() {
  local tool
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
  cleanup_signals=("$@")
  trap pulse_cleanup EXIT
}

pulse_cleanup() {
  local pid signal
  for pid in "${pids[@]}"; do
    for signal in "${cleanup_signals[@]}"; do kill -"$signal" "$pid" 2>/dev/null; done
  done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}

pulse_environment() {
  mkdir -p "$work/runtime" "$work/home" "$work/state"
  chmod 700 "$work/runtime"
  export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/home/.config"
  export PULSE_RUNTIME_PATH="$work/runtime/pulse" PULSE_STATE_PATH="$work/state"
  pulse_socket="$work/runtime/native"
  export PULSE_SERVER="unix:$pulse_socket"
  unset DISPLAY WAYLAND_DISPLAY
}

# Starts the server with a null sink as default and leaves its pid in
# pulse_pid (and in pids). May be called again after the server has died.
pulse_start() {
  rm -f "$pulse_socket"
  pulseaudio -n --daemonize=no --system=false --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
    --disable-shm=yes --log-target=stderr \
    -L "module-native-protocol-unix socket=$pulse_socket auth-anonymous=1" \
    -L "module-null-sink sink_name=nullsink rate=44100 channels=2" \
    2>>"$work/pulseaudio.log" &
  pulse_pid=$!
  pids+=($pulse_pid)
  for _ in $(seq 100); do
    pactl info >/dev/null 2>&1 && break
    kill -0 "$pulse_pid" 2>/dev/null || fail "pulseaudio did not start: $(tail -5 "$work/pulseaudio.log")"
    sleep 0.1
  done
  pactl info >/dev/null 2>&1 || fail "pulseaudio does not answer: $(tail -5 "$work/pulseaudio.log")"
  pactl set-default-sink nullsink || fail "no null sink"
  # An idle null sink stalls its first clients for about two seconds; a
  # silent stream started early wakes it.
  pacat -p -d nullsink --latency-msec=20 </dev/zero &
  pids+=($!)
  sleep 2
}

# rms FILE: the RMS amplitude (0..1) of a raw 44100 Hz s16le stereo file.
rms() {
  sox -t raw -r 44100 -e signed -b 16 -c 2 "$1" -n stat 2>&1 | awk '/RMS +amplitude/ {print $3}'
}
