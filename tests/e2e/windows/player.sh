#!/usr/bin/env bash
# player.exe under Wine on a virtual X display, with a private PulseAudio
# null sink:
#  - the program's dialog template 101 (language 1049) is the one the
#    player is made with, field by field;
#  - the dialog appears with its style, an empty caption, the "Close" button
#    (1001) and the static text (-1), with their classes and styles;
#  - Escape and Return leave it open;
#  - a click on "Close" ends the process with exit code 0;
#  - what the sink received (seed 1) is the Linux render's samples, byte
#    for byte, from the first sound on;
#  - given a song image file as its argument, it plays that instead (the
#    sink's samples are its render's) and the static text is a title made
#    from the file's name; files it cannot play are named on standard error
#    with what is wrong, exit code 1, no dialog;
#  - a player.exe built with -DNUVRAK_SONG (a song source with a title, in a
#    build folder of its own) shows that title and plays that song;
#  - with no sound server at all the dialog still opens and "Close" still
#    exits 0.
#
# Usage: player.sh WINDOWS_BUILD_DIR SOURCE_DIR LINUX_BUILD_DIR
set -u
win="$1"
src="$2"
lin="$3"
player="$win/app/player.exe"
probe="$win/tests/dialog_probe.exe"
render="$lin/tools/render"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
for tool in wine Xvfb xdotool pulseaudio pactl pacat parec cmp; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed"
done
for program in "$player" "$probe" "$render"; do
  [ -f "$program" ] || fail "no $program"
done

work="$(mktemp -d)"
pids=()
player_pid=""
cleanup() {
  local pid
  [ -n "$player_pid" ] && kill -KILL "$player_pid" 2>/dev/null
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  wine_cleanup
  rm -rf "$work"
}
. "$src/tests/e2e/windows/wine_prefix.bash"
trap cleanup EXIT
source "$src/tests/e2e/lib/private_pulse.bash"
source "$src/tests/e2e/lib/played_sound.bash"
pulse_environment

# A display of our own.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(tail -3 "$work/xvfb.log")"
export DISPLAY=":$(cat "$work/display")"
wine_on_own_display

# A sound server of our own, with a null sink as default.
pulse_start

"$render" --seed 1 "$work/render.wav" >/dev/null || fail "render failed"

wine "$probe" template "$(winepath -w "$player" 2>/dev/null)" | tr -d '\r' >"$work/template.txt" ||
  fail "player.exe has no dialog template 101 in language 1049"
cat >"$work/template.expected" <<'TEMPLATE'
template style=80C800C0 exstyle=0 items=2 x=200 y=100 cx=127 cy=54 menu="" class="" caption="" font=8,"MS Sans Serif"
item style=50010000 exstyle=0 x=7 y=22 cx=113 cy=25 id=1001 class=#0080 text="Close" data=0
item style=50021201 exstyle=0 x=7 y=7 cx=113 cy=13 id=65535 class=#0082 text="--- nuvrak - belsamor ---" data=0
TEMPLATE
cmp -s "$work/template.txt" "$work/template.expected" ||
  fail "dialog template 101 differs: $(diff "$work/template.expected" "$work/template.txt")"
echo "dialog template 101: every field as expected"

# check_dialog [TEXT]: checks the dialog and its controls as Win32 reports
# them, the static text TEXT (the built-in song's title unless given);
# leaves the centres of the text and of "Close" in text_at and close_at.
check_dialog() {
  local text="${1:---- nuvrak - belsamor ---}"
  wine "$probe" 30 | tr -d '\r' >"$work/dialog.txt" || fail "no dialog appeared: $(cat "$work/player.log")"
  # The window carries the template's style and what Windows adds when it
  # shows a dialog (WS_VISIBLE, WS_CLIPSIBLINGS, DS_3DLOOK).
  local style
  style=$(sed -nE 's/^dialog style=([0-9A-F]+) caption="" rect=.*/\1/p' "$work/dialog.txt")
  [ -n "$style" ] && [ $(( 0x$style & 0x80C800C0 )) -eq $(( 0x80C800C0 )) ] ||
    fail "the dialog is not the template's: $(cat "$work/dialog.txt")"
  grep -qx 'control class=Button id=1001 style=50010000 text="Close" rect=.*' "$work/dialog.txt" ||
    fail "no \"Close\" button: $(cat "$work/dialog.txt")"
  grep -qF "control class=Static id=-1 style=50021201 text=\"$text\" rect=" "$work/dialog.txt" ||
    fail "no static text \"$text\": $(cat "$work/dialog.txt")"
  [ "$(grep -c '^control' "$work/dialog.txt")" -eq 2 ] || fail "not two controls: $(cat "$work/dialog.txt")"
  centre() {
    grep "$1" "$work/dialog.txt" | sed -E 's/.*rect=(-?[0-9]+),(-?[0-9]+),(-?[0-9]+),(-?[0-9]+)$/\1 \2 \3 \4/' |
      { read -r l t r b; echo "$(( (l + r) / 2 )) $(( (t + b) / 2 ))"; }
  }
  text_at="$(centre 'class=Static')"
  close_at="$(centre 'class=Button')"
}

# Clicks "Close" and expects the player to end with exit code 0.
close_player() {
  # shellcheck disable=SC2086
  xdotool mousemove $close_at click 1
  local code=""
  for _ in $(seq 100); do
    kill -0 "$player_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$player_pid" 2>/dev/null && fail "the player did not end within ten seconds of the click on Close"
  wait "$player_pid"
  code=$?
  player_pid=""
  [ "$code" -eq 0 ] || fail "the player exited with code $code: $(cat "$work/player.log")"
}

# ---- With the sound server.
parec -d nullsink.monitor --rate=44100 --channels=2 --format=s16le >"$work/recorded.raw" 2>"$work/parec.log" &
parec_pid=$!
pids+=($parec_pid)
sleep 0.5

NUVRAK_SEED=1 wine "$player" >"$work/player.log" 2>&1 &
player_pid=$!
check_dialog
echo "dialog: $(head -1 "$work/dialog.txt")"

# Escape and Return, with the dialog active (a click on its text).
# shellcheck disable=SC2086
xdotool mousemove $text_at click 1
sleep 0.3
xdotool key Escape
sleep 0.3
xdotool key Return
sleep 1
kill -0 "$player_pid" 2>/dev/null || fail "Escape or Return ended the player"
wine "$probe" 1 >/dev/null || fail "Escape or Return closed the dialog"
sleep 3
close_player
echo "Escape and Return left the dialog open; Close ended the player with exit code 0"
sleep 0.5
kill -TERM "$parec_pid" 2>/dev/null

recorded_until_click "$work/recorded.raw" "$work/render.wav"

# play_and_close TEXT RENDER.wav PROGRAM [SONG]: PROGRAM (seed 1) shows TEXT,
# and the sink receives RENDER's samples up to the click on "Close".
play_and_close() {
  local text="$1" expected="$2" program="$3"
  shift 3
  parec -d nullsink.monitor --rate=44100 --channels=2 --format=s16le >"$work/recorded.raw" 2>"$work/parec.log" &
  parec_pid=$!
  pids+=($parec_pid)
  sleep 0.5
  NUVRAK_SEED=1 wine "$program" "$@" >"$work/player.log" 2>&1 &
  player_pid=$!
  check_dialog "$text"
  sleep 4
  close_player
  sleep 0.5
  kill -TERM "$parec_pid" 2>/dev/null
  recorded_until_click "$work/recorded.raw" "$expected"
}

# ---- A song image as the argument.
songc="$lin/tools/songc"
"$songc" "$src/song/interim.song" "$work/interim.bin" || fail "songc failed"
"$render" --song "$work/interim.bin" --seed 1 "$work/interim.wav" >/dev/null || fail "render of interim failed"
play_and_close "--- nuvrak - interim ---" "$work/interim.wav" "$player" "$(winepath -w "$work/interim.bin" 2>/dev/null)"
echo "a song image given as the argument: its title, its sound"

# FILE | what the message says
head -c 100 "$work/interim.bin" >"$work/cut.bin"
"$songc" --export-midi "$src/song/interim.song" "$work/interim.mid" 2>/dev/null || fail "songc --export-midi failed"
while IFS='|' read -r file words; do
  timeout 60 wine "$player" "$file" >"$work/out.txt" 2>"$work/err.txt"
  code=$?
  [ "$code" -eq 1 ] || fail "$file: exit code $code, not 1: $(cat "$work/err.txt")"
  tr -d '\r' <"$work/err.txt" | grep -qF "player: $file: $words" || fail "$file: the message is \"$(cat "$work/err.txt")\""
  wine "$probe" gone 1 >/dev/null || fail "$file: a dialog opened"
  echo "refused: $(tr -d '\r' <"$work/err.txt")"
done <<CASES
$work/no-such.bin|No such file or directory
/dev/zero|is not a regular file
$work/cut.bin|is not a song image the player can play
$src/song/interim.song|is a song source, not a song image
$work/interim.mid|is a MIDI file, not a song image
CASES

# ---- A player of one's own song.
{ echo 'title "A song of my own"'; cat "$src/song/interim.song"; } >"$work/own.song"
own="$work/build-own"
cmake -S "$src" -B "$own" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$src/cmake/i686-w64-mingw32.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DNUVRAK_TESTS=OFF -DNUVRAK_BENCH=OFF -DNUVRAK_PLUGIN=OFF \
  -DNUVRAK_HOST_SONGC="$songc" -DNUVRAK_SONG="$work/own.song" >"$work/cmake.log" 2>&1 ||
  fail "configuring the own song's build failed: $(tail -5 "$work/cmake.log")"
cmake --build "$own" -j 4 --target player >"$work/build.log" 2>&1 ||
  fail "the own song's build failed: $(tail -20 "$work/build.log")"
play_and_close "A song of my own" "$work/interim.wav" "$own/app/player.exe"
echo "player.exe built with its own song: its title, its sound"

# ---- With no sound server.
kill -TERM "$pulse_pid"
wait "$pulse_pid" 2>/dev/null
export PULSE_SERVER="unix:$work/runtime/none"
wine "$player" >"$work/player.log" 2>&1 &
player_pid=$!
check_dialog
close_player
echo "without a sound server the dialog opened and Close ended the player with exit code 0"
echo "PASS"
