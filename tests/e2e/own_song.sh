#!/usr/bin/env bash
# A player of one's own song:
#  1. built with -DNUVRAK_SONG (in a build folder of its own, the player
#     alone) from a song source with a title, from a MIDI file with
#     -DNUVRAK_SONG_PATCHES, and from a song image: each plays that song
#     (SDL's disk driver, NUVRAK_SEED=1) byte for byte as `render --seed 1`
#     renders it, and shows its title in the terminal: the source's own, or
#     "--- nuvrak - interim ---" made from the file's name;
#  2. its window under a virtual X server: the built-in song's title gives
#     the very window of the default player, pixel for pixel, and another
#     title a window that differs from it;
#  3. the default player given a song image file plays that instead, with a
#     title from its name; files it cannot play (a table of them) are named
#     with what is wrong, exit code 1, nothing played, no crash; a wrong
#     command line exits with 2.
#
# Usage: own_song.sh BUILD_DIR SOURCE_DIR
# Needs: cmake and ninja (the second build), Xvfb (xvfb), xdotool (xdotool),
# xwininfo (x11-utils), xwd (x11-apps), cmp (diffutils).
set -u
build="$(cd "$1" && pwd)"
src="$(cd "$2" && pwd)"
player="$build/app/player"
songc="$build/tools/songc"
render="$build/tools/render"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
for tool in cmake ninja Xvfb xdotool xwininfo xwd cmp mkfifo; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed"
done
for program in "$player" "$songc" "$render"; do
  [ -x "$program" ] || fail "no $program"
done

work="$(mktemp -d)"
player_pid=""
xvfb_pid=""
cleanup() {
  [ -n "$player_pid" ] && kill -KILL "$player_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill -TERM "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
source "$src/tests/e2e/lib/played_sound.bash"
source "$src/tests/e2e/lib/virtual_display.bash"

# The songs: interim with a title of its own; its patches, global block and
# text alone (for the MIDI file); its MIDI export; its image.
{ echo 'title "A song of my own"'; cat "$src/song/interim.song"; } >"$work/own.song"
awk '/^(global|patch )/ { inside = 1 } inside { print } /^end/ { inside = 0 } /^text / { print }' \
  "$src/song/interim.song" >"$work/patches.song"
"$songc" --export-midi "$src/song/interim.song" "$work/interim.mid" 2>/dev/null || fail "songc --export-midi failed"
"$songc" "$src/song/interim.song" "$work/interim.bin" || fail "songc failed"
"$songc" --patches "$work/patches.song" "$work/interim.mid" "$work/from_midi.bin" 2>/dev/null ||
  fail "songc could not import the MIDI file with its patches"
for song in interim from_midi; do
  "$render" --song "$work/$song.bin" --seed 1 "$work/$song.wav" >/dev/null || fail "render of $song failed"
done

# play_in_terminal PLAYER TITLE RENDER.wav [SONG]: the player, without a
# display, prints TITLE first and plays what render gave.
play_in_terminal() {
  local program="$1" title="$2" expected="$3"
  shift 3
  rm -f "$work/played.raw"
  (
    unset DISPLAY WAYLAND_DISPLAY
    export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/played.raw" NUVRAK_SEED=1
    exec "$program" "$@" >"$work/player.log" 2>"$work/player.err"
  ) &
  player_pid=$!
  sleep 4
  kill -0 "$player_pid" 2>/dev/null || fail "the player ended by itself: $(cat "$work/player.log" "$work/player.err")"
  kill -TERM "$player_pid"
  wait "$player_pid"
  local rc=$?
  player_pid=""
  [ "$rc" -eq 0 ] || fail "the player exited with code $rc after SIGTERM"
  [ "$(head -n1 "$work/player.log")" = "$title" ] ||
    fail "the player's text is \"$(head -n1 "$work/player.log")\", not \"$title\""
  played_equals_render "$work/played.raw" "$expected"
}

# build_own SONG [PATCHES]: the player alone, with SONG embedded.
own="$work/build"
build_own() {
  local options=(-DNUVRAK_SONG="$1" -DNUVRAK_SONG_PATCHES="${2:-}")
  cmake -S "$src" -B "$own" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNUVRAK_TESTS=OFF -DNUVRAK_BENCH=OFF \
    -DNUVRAK_PLUGIN=OFF "${options[@]}" >"$work/cmake.log" 2>&1 || fail "configuring failed: $(tail -5 "$work/cmake.log")"
  cmake --build "$own" -j 4 --target player >"$work/build.log" 2>&1 || fail "the build failed: $(tail -20 "$work/build.log")"
}

# ---- 1. The three kinds of song.
start=$(date +%s)
build_own "$work/own.song"
echo "own build (song source with a title) in $(( $(date +%s) - start )) s"
play_in_terminal "$own/app/player" "A song of my own" "$work/interim.wav"
cp "$own/app/player" "$work/titled_player"

build_own "$work/interim.mid" "$work/patches.song"
play_in_terminal "$own/app/player" "--- nuvrak - interim ---" "$work/from_midi.wav"
echo "the MIDI file with its patches plays as it renders"

build_own "$work/interim.bin"
play_in_terminal "$own/app/player" "--- nuvrak - interim ---" "$work/interim.wav"
echo "the song image plays as it renders"

# A relative path is taken from the folder cmake runs in.
(cd "$src/song" && build_own interim.song)
grep -q 'return "--- nuvrak - interim ---"' "$own/song/embedded_song.cpp" ||
  fail "a relative NUVRAK_SONG was not taken from the folder cmake ran in"

# ---- 2. The window.
display_start

# window_pixels PLAYER OUT: the pixels of PLAYER's window (xwd's image
# without its header, which names the window and its place).
window_pixels() {
  SDL_AUDIODRIVER=dummy "$1" >"$work/player.log" 2>&1 &
  player_pid=$!
  local id
  id=$(wait_for_window) || exit 1
  sleep 1
  xwd -silent -id "$id" >"$work/window.xwd" || fail "xwd could not capture the window"
  kill -TERM "$player_pid"
  wait "$player_pid"
  player_pid=""
  # Header: its size in the first word, the colour count in the twentieth
  # (big-endian 32-bit words); 12 bytes per colour follow it.
  local header colours
  header=$(od -An -tu1 -N4 "$work/window.xwd" | awk '{print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4}')
  colours=$(od -An -tu1 -j76 -N4 "$work/window.xwd" | awk '{print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4}')
  tail -c +"$(( header + colours * 12 + 1 ))" "$work/window.xwd" >"$2"
  [ -s "$2" ] || fail "the window's image is empty"
}

window_pixels "$player" "$work/default.pixels"
{ echo 'title "--- nuvrak - belsamor ---"'; cat "$src/song/interim.song"; } >"$work/same_title.song"
build_own "$work/same_title.song"
window_pixels "$own/app/player" "$work/same_title.pixels"
cmp -s "$work/default.pixels" "$work/same_title.pixels" ||
  fail "the built-in song's title on another song does not give the default player's window"
window_pixels "$work/titled_player" "$work/titled.pixels"
cmp -s "$work/default.pixels" "$work/titled.pixels" &&
  fail "the window of the song titled \"A song of my own\" is the default player's"
echo "window: the built-in title gives the default window pixel for pixel, another title another window"
unset DISPLAY

# ---- 3. The default player given a song file.
play_in_terminal "$player" "--- nuvrak - interim ---" "$work/interim.wav" "$work/interim.bin"
echo "the default player plays a song image given as its argument"

mkdir "$work/folder"
mkfifo "$work/pipe"
: >"$work/empty.bin"
head -c 100 "$work/interim.bin" >"$work/cut.bin"
head -c 4096 /dev/urandom | tr -d '\000' >"$work/noise.txt"
{ head -c 12 "$work/interim.bin"; head -c 4096 /dev/zero; } >"$work/zeros.bin"
truncate -s 65M "$work/huge.bin"
# FILE | what the message says
while IFS='|' read -r file words; do
  rm -f "$work/played.raw"
  (
    unset DISPLAY WAYLAND_DISPLAY
    export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/played.raw"
    exec timeout 10 "$player" "$file" >"$work/out.txt" 2>"$work/err.txt"
  )
  rc=$?
  [ "$rc" -eq 1 ] || fail "$file: exit code $rc, not 1: $(cat "$work/err.txt")"
  grep -qF "player: $file: $words" "$work/err.txt" || fail "$file: the message is \"$(cat "$work/err.txt")\""
  [ ! -s "$work/out.txt" ] || fail "$file: the player printed $(cat "$work/out.txt")"
  [ ! -e "$work/played.raw" ] || fail "$file: the player opened the sound device"
  echo "refused: $(cat "$work/err.txt")"
done <<CASES
$work/no-such.bin|No such file or directory
$work/folder|is not a regular file
$work/pipe|is not a regular file
/dev/zero|is not a regular file
$work/empty.bin|is not a song image the player can play
$work/cut.bin|is not a song image the player can play
$work/zeros.bin|is not a song image the player can play
$work/huge.bin|is larger than 64 MiB
$work/noise.txt|is a song source, not a song image
$src/song/interim.song|is a song source, not a song image
$work/interim.mid|is a MIDI file, not a song image
CASES

env -u DISPLAY timeout 10 "$player" --help >"$work/out.txt" || fail "--help did not exit with 0"
grep -q "^usage: player" "$work/out.txt" || fail "--help printed no usage"
for arguments in "a.bin b.bin" "-x" ""; do
  # shellcheck disable=SC2086
  if [ -n "$arguments" ]; then set -- $arguments; else set -- ""; fi
  env -u DISPLAY timeout 10 "$player" "$@" >/dev/null 2>"$work/err.txt"
  rc=$?
  [ "$rc" -eq 2 ] || fail "arguments \"$arguments\": exit code $rc, not 2"
  grep -q "^usage: player" "$work/err.txt" || fail "arguments \"$arguments\": no usage line"
done
echo "--help exits with 0, a wrong command line with 2, both with the usage"
echo "PASS"
