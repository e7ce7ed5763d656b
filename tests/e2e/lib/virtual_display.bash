# A virtual X display for the end-to-end tests of the player's window, and
# the player's window on it. Sourced by the tests; they define fail() and
# work, and end the server with their cleanup (its pid is in xvfb_pid).
#
# Needs: Xvfb (xvfb), xdotool (xdotool), xwininfo (x11-utils).

# Starts the server on a free display, picked by the server itself, and
# points DISPLAY at it. The screen is 800x600x24 unless given (WxHxDEPTH).
display_start() {
  Xvfb -displayfd 3 -screen 0 "${1:-800x600x24}" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
  done
  [ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=":$(head -n1 "$work/display")"
  unset WAYLAND_DISPLAY
  root_id=$(xwininfo -root | awk '/Window id:/ {print $4}')
}

# Prints the id of the visible top-level window smaller than the screen (the
# modal window; some builds draw it from a child process), or nothing.
find_window() {
  local id
  for id in $(xdotool search --onlyvisible --name "" 2>/dev/null); do
    [ "$(printf '0x%x' "$id")" = "$root_id" ] && continue
    eval "$(xdotool getwindowgeometry --shell "$id")"
    if [ "$WIDTH" -gt 50 ] && [ "$WIDTH" -lt 800 ] && [ "$HEIGHT" -gt 30 ] && [ "$HEIGHT" -lt 600 ]; then
      echo "$id"
      return
    fi
  done
}

# Waits up to 20 seconds for the window of the player $player_pid and prints
# its id.
wait_for_window() {
  local id=""
  for _ in $(seq 200); do
    id=$(find_window)
    [ -n "$id" ] && break
    kill -0 "$player_pid" 2>/dev/null || fail "the player ended before its window appeared"
    sleep 0.1
  done
  [ -n "$id" ] || fail "no window appeared within 20 seconds: $(cat "$work/player.log")"
  echo "$id"
}
