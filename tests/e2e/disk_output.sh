#!/usr/bin/env bash
# What the player streams is the offline render: the sound that reached
# SDL's disk driver equals the render tool's 16-bit output byte for byte,
# once the leading silence (the ring's first 16384 frames, the muted passes
# before play, the card's silence before the ring starts) is skipped and
# both are aligned on their first non-zero sample, over the length the
# player had time to play. Past the end of the render the player is silent.
#
# The player runs with NUVRAK_SEED=1, so its voices draw their random seeds
# (noise, sample-and-hold) from the same sequence as `render --seed 1`.
#
# Usage: disk_output.sh BUILD_DIR SOURCE_DIR
# Needs: cmp (diffutils).
set -u
build="$1"
player="$build/app/player"
render=""
for candidate in "$build/tools/render" "$build/tools/render/render"; do
  [ -f "$candidate" ] && [ -x "$candidate" ] && render="$candidate" && break
done
play_seconds=5

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
for tool in cmp; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIPPED: $tool is not installed"; exit 0; }
done
[ -x "$player" ] || fail "no player at $player"
[ -n "$render" ] || fail "no render tool in $build/tools"

work="$(mktemp -d)"
player_pid=""
cleanup() {
  [ -n "$player_pid" ] && kill -KILL "$player_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$render" --seed 1 "$work/render1.wav" >/dev/null || fail "render failed"

# The terminal form of the player: no display. The disk driver writes what
# the card would play, in real time.
(
  unset DISPLAY WAYLAND_DISPLAY
  export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/played.raw" NUVRAK_SEED=1
  exec "$player" >"$work/player.log" 2>&1
) &
player_pid=$!
sleep "$play_seconds"
kill -0 "$player_pid" 2>/dev/null || fail "the player ended by itself: $(cat "$work/player.log")"
kill -TERM "$player_pid"
wait "$player_pid"
rc=$?
player_pid=""
[ "$rc" -eq 0 ] || fail "the player exited with code $rc after SIGTERM"
grep -q -- "--- nuvrak - belsamor ---" "$work/player.log" || fail "the terminal form did not print the text"

source "$(dirname "$0")/lib/played_sound.bash"
played_equals_render "$work/played.raw" "$work/render1.wav"
echo "PASS"
