#!/usr/bin/env bash
# The player's window under a virtual X server: it appears with the song
# already playing, Escape and Return leave it open, a click on "Close" ends
# the process with exit code 0 within one second, and so does SIGTERM while
# the window is open. A second round runs without any audio device: the
# window must open and close all the same.
#
# Usage: dialog.sh BUILD_DIR SOURCE_DIR
# Needs: Xvfb (xvfb), xdotool (xdotool), xwininfo (x11-utils).
set -u
build="$1"
player="$build/app/player"

for tool in Xvfb xdotool xwininfo; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIPPED: $tool is not installed"
    exit 0
  fi
done
if [ ! -x "$player" ]; then
  echo "FAIL: no player at $player"
  exit 1
fi

work="$(mktemp -d)"
xvfb_pid=""
player_pid=""
cleanup() {
  [ -n "$player_pid" ] && kill -KILL "$player_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill -TERM "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

source "$(dirname "$0")/lib/virtual_display.bash"
display_start

# Waits up to $1 seconds for the player to end; sets player_rc.
wait_for_exit() {
  local limit_ms=$(($1 * 1000)) waited=0
  while kill -0 "$player_pid" 2>/dev/null; do
    [ "$waited" -ge "$limit_ms" ] && return 1
    sleep 0.02
    waited=$((waited + 20))
  done
  wait "$player_pid"
  player_rc=$?
  player_pid=""
  exit_ms=$waited
  return 0
}

# The processes the player has started (some builds draw the window from a
# child process).
children_of() {
  cat /proc/"$1"/task/*/children 2>/dev/null
}

# Every process the player started must be gone with it, and its window too.
check_no_leftovers() {
  local child
  for child in $1; do
    if kill -0 "$child" 2>/dev/null; then fail "process $child, a child of the player, outlived it"; fi
  done
  sleep 0.2
  [ -z "$(find_window)" ] || fail "the window is still on the screen after the player ended"
}

start_player() {
  SDL_AUDIODRIVER="$1" "$player" >"$work/player.log" 2>&1 &
  player_pid=$!
}

round_click() {
  local driver="$1"
  start_player "$driver"
  local window
  window=$(wait_for_window) || exit 1
  local children
  children=$(children_of "$player_pid")
  eval "$(xdotool getwindowgeometry --shell "$window")"
  echo "window $window: ${WIDTH}x${HEIGHT} at $X,$Y (audio: $driver)"

  # Keyboard focus on the window, then the two keys a dialog usually binds.
  timeout 5 xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
  for key in Escape Return KP_Enter; do
    xdotool key "$key"
    sleep 0.5
    kill -0 "$player_pid" 2>/dev/null || fail "$key ended the player"
    [ -n "$(find_window)" ] || fail "$key closed the window"
  done

  # The one button sits centred at the bottom of the window.
  xdotool mousemove --window "$window" $((WIDTH / 2)) $((HEIGHT - 27))
  sleep 0.2
  xdotool click 1
  wait_for_exit 1 || fail "the player did not end within one second of the click on Close"
  [ "$player_rc" -eq 0 ] || fail "exit code $player_rc after Close"
  check_no_leftovers "$children"
  echo "Close: ended with exit code 0 after about $exit_ms ms"
}

round_signal() {
  start_player dummy
  wait_for_window >/dev/null || exit 1
  sleep 0.5
  local children
  children=$(children_of "$player_pid")
  kill -TERM "$player_pid"
  wait_for_exit 1 || fail "the player did not end within one second of SIGTERM"
  [ "$player_rc" -eq 0 ] || fail "exit code $player_rc after SIGTERM"
  check_no_leftovers "$children"
  echo "SIGTERM with the window open: ended with exit code 0 after about $exit_ms ms"
}

round_click dummy
round_click no-such-audio-driver
round_signal
echo "PASS"
