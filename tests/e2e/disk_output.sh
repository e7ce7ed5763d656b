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
bytes_per_second=176400
wav_header=44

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

# Byte offset of the first frame holding a non-zero byte, after `skip` bytes.
first_sound() {
  local file="$1" skip="$2" line byte
  line=$(cmp -i "$skip:0" "$file" /dev/zero 2>/dev/null | head -n1)
  case "$line" in
    *differ:*) ;;
    *) echo ""; return ;;
  esac
  byte=$(echo "$line" | sed -E 's/.*byte ([0-9]+).*/\1/')
  echo $(( skip + (byte - 1) / 4 * 4 ))
}

render_size=$(stat -c %s "$work/render1.wav")
played_size=$(stat -c %s "$work/played.raw")
render_start=$(first_sound "$work/render1.wav" "$wav_header")
played_start=$(first_sound "$work/played.raw" 0)
[ -n "$render_start" ] || fail "the render is silent"
[ -n "$played_start" ] || fail "the player wrote only silence (${played_size} bytes)"
lead_frames=$(( played_start / 4 - (render_start - wav_header) / 4 ))
echo "played ${played_size} bytes; sound starts at frame $(( played_start / 4 )) (render: frame $(( (render_start - wav_header) / 4 )))"
# The ring's zeroed 16384 frames play before anything the player rendered.
[ "$lead_frames" -ge 16384 ] || fail "the player's sound starts only $lead_frames frames ahead of the render's"
[ "$lead_frames" -lt $(( 16384 + 44100 )) ] || fail "the player's sound starts $lead_frames frames late"

played_length=$(( played_size - played_start ))
render_length=$(( render_size - render_start ))
length=$(( played_length < render_length ? played_length : render_length ))
[ "$length" -ge $(( bytes_per_second / 2 )) ] || fail "only $length bytes of sound to compare"

if ! cmp -i "$played_start:$render_start" -n "$length" "$work/played.raw" "$work/render1.wav" >"$work/cmp.log"; then
  fail "the played sound differs from the render: $(cat "$work/cmp.log")"
fi
echo "$length bytes equal to the render"

# After the render has ended (its tail faded out) the player plays silence.
if [ "$played_length" -gt "$render_length" ]; then
  rest=$(( played_length - render_length ))
  cmp -i "$(( played_start + render_length )):0" -n "$rest" "$work/played.raw" /dev/zero >/dev/null ||
    fail "the player is not silent after the song's tail"
  echo "then $rest bytes of silence"
fi
echo "PASS"
