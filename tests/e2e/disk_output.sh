#!/usr/bin/env bash
# What the player streams is the offline render: the sound that reached
# SDL's disk driver equals the render tool's 16-bit output byte for byte,
# once the leading silence (the ring's first 16384 frames, the muted passes
# before play, the card's silence before the ring starts) is skipped and
# both are aligned on their first non-zero sample, over the length the
# player had time to play. Past the end of the render the player is silent.
#
# Where the song's sound depends on the voices' random seeds (noise,
# sample-and-hold), a player seeded from the cycle counter cannot match a
# seeded render byte for byte; then the bytes are compared up to the first
# seed-dependent one and the loudness, window by window, over the rest.
#
# Usage: disk_output.sh BUILD_DIR SOURCE_DIR
# Needs: cmp (diffutils), od (coreutils), awk (mawk or gawk).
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
for tool in cmp od awk; do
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
"$render" --seed 2 "$work/render2.wav" >/dev/null || fail "render with another seed failed"

# The terminal form of the player: no display. The disk driver writes what
# the card would play, in real time.
(
  unset DISPLAY WAYLAND_DISPLAY
  export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/played.raw"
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

seed_difference=$(cmp -i "$wav_header:$wav_header" "$work/render1.wav" "$work/render2.wav" 2>/dev/null | head -n1)
if [ -z "$seed_difference" ]; then
  if ! cmp -i "$played_start:$render_start" -n "$length" "$work/played.raw" "$work/render1.wav" >"$work/cmp.log"; then
    fail "the played sound differs from the render: $(cat "$work/cmp.log")"
  fi
  echo "$length bytes equal to the render"
else
  byte=$(echo "$seed_difference" | sed -E 's/.*byte ([0-9]+).*/\1/')
  exact=$(( wav_header + byte - 1 - render_start ))
  [ "$exact" -gt "$length" ] && exact=$length
  if [ "$exact" -gt 0 ]; then
    cmp -i "$played_start:$render_start" -n "$exact" "$work/played.raw" "$work/render1.wav" >"$work/cmp.log" ||
      fail "the played sound differs from the render before any random value: $(cat "$work/cmp.log")"
  fi
  echo "seed-dependent song: $exact bytes equal to the render; loudness compared after that"
  # Loudness in windows of 100 ms (4410 frames): random values change the
  # detail of the sound but not its level, which stays within 10% of the
  # render's in every window above a floor of 300 (about -41 dBFS).
  samples() {
    tail -c +$(( $2 + 1 )) "$1" | head -c "$length" | od -An -v -t d2 -w4
  }
  paste <(samples "$work/played.raw" "$played_start") <(samples "$work/render1.wav" "$render_start") |
    awk -v W=4410 -v floor=300 '
      { p += $1 * $1 + $2 * $2; r += $3 * $3 + $4 * $4; n++
        if (n == W) {
          rp = sqrt(p / (2 * W)); rr = sqrt(r / (2 * W))
          if (rp > floor || rr > floor) {
            checked++
            if (rr == 0 || rp / rr < 0.9 || rp / rr > 1.1) { bad++; if (bad <= 5) printf "window %d: RMS %.0f, render %.0f\n", w, rp, rr }
          }
          p = 0; r = 0; n = 0; w++
        } }
      END { printf "%d of %d loud windows within 10%% of the render\n", checked - bad, checked; exit !(checked > 0 && bad == 0) }' ||
    fail "the played loudness departs from the render's"
fi

# After the render has ended (its tail faded out) the player plays silence.
if [ "$played_length" -gt "$render_length" ]; then
  rest=$(( played_length - render_length ))
  cmp -i "$(( played_start + render_length )):0" -n "$rest" "$work/played.raw" /dev/zero >/dev/null ||
    fail "the player is not silent after the song's tail"
  echo "then $rest bytes of silence"
fi
echo "PASS"
