# What a player played against the render tool's 16-bit output, both aligned
# on their first non-zero sample: what SDL's disk driver wrote, equal byte
# for byte over the length the player had time to play and silent past the
# render's end; or what a sound server's sink received from a player closed
# by a click, equal up to the click and silent after it. Sourced by the
# tests; they define fail().
#
# Needs: cmp (diffutils).

# first_sound FILE SKIP: the byte offset of the first frame holding a
# non-zero byte after SKIP bytes, or nothing for a silent file.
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

# played_equals_render PLAYED.raw RENDER.wav: the check above; the ring's
# zeroed 16384 frames (and at most a second more) play before the sound.
played_equals_render() {
  local played="$1" render="$2" wav_header=44
  local render_size played_size render_start played_start lead_frames
  render_size=$(stat -c %s "$render")
  played_size=$(stat -c %s "$played")
  render_start=$(first_sound "$render" "$wav_header")
  played_start=$(first_sound "$played" 0)
  [ -n "$render_start" ] || fail "the render is silent"
  [ -n "$played_start" ] || fail "the player wrote only silence (${played_size} bytes)"
  lead_frames=$(( played_start / 4 - (render_start - wav_header) / 4 ))
  echo "played ${played_size} bytes; sound starts at frame $(( played_start / 4 )) (render: frame $(( (render_start - wav_header) / 4 )))"
  [ "$lead_frames" -ge 16384 ] || fail "the player's sound starts only $lead_frames frames ahead of the render's"
  [ "$lead_frames" -lt $(( 16384 + 44100 )) ] || fail "the player's sound starts $lead_frames frames late"

  local played_length=$(( played_size - played_start )) render_length=$(( render_size - render_start ))
  local length=$(( played_length < render_length ? played_length : render_length ))
  [ "$length" -ge 88200 ] || fail "only $length bytes of sound to compare"
  local differ
  if ! differ=$(cmp -i "$played_start:$render_start" -n "$length" "$played" "$render" 2>&1); then
    fail "the played sound differs from the render: $differ"
  fi
  echo "$length bytes equal to the render"
  if [ "$played_length" -gt "$render_length" ]; then
    local rest=$(( played_length - render_length ))
    cmp -i "$(( played_start + render_length )):0" -n "$rest" "$played" /dev/zero >/dev/null ||
      fail "the player is not silent after the song's tail"
    echo "then $rest bytes of silence"
  fi
}

# recorded_until_click RECORDED.raw RENDER.wav: the click cuts the song, and
# from there on the player sends silence. So the recording must equal the
# render from the first sound up to some point at least three seconds later,
# and be silent after it.
recorded_until_click() {
  local recorded="$1" render="$2"
  local recorded_size render_start recorded_start length line equal cut
  recorded_size=$(stat -c %s "$recorded")
  render_start=$(first_sound "$render" 44)
  recorded_start=$(first_sound "$recorded" 0)
  [ -n "$recorded_start" ] || fail "the sink received only silence ($recorded_size bytes)"
  length=$(( recorded_size - recorded_start ))
  line=$(cmp -i "$recorded_start:$render_start" -n "$length" "$recorded" "$render" 2>/dev/null | head -n1)
  equal=$length
  case "$line" in
    *differ:*) equal=$(( $(echo "$line" | sed -E 's/.*byte ([0-9]+).*/\1/') - 1 )) ;;
  esac
  [ "$equal" -ge $(( 3 * 176400 )) ] ||
    fail "the sink's samples equal the render for $equal bytes only (of $length): $line"
  cut=$(( recorded_start + equal / 4 * 4 ))
  cmp -s -i "$cut:0" -n "$(( recorded_size - cut ))" "$recorded" /dev/zero ||
    fail "the sink's samples differ from the render at byte $equal of the sound, and it goes on sounding there: $line"
  echo "the sink received $equal bytes equal to the render, then silence after the click"
}
