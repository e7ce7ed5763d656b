#!/usr/bin/env bash
# The manual's songs do not rot: every step of the tutorial
# (docs/tutorial/step*.song) compiles without a warning and renders to sound
# that differs from the step before; every excerpt the tutorial shows
# (a block after "<!-- from docs/tutorial/FILE -->") is a run of lines of
# that file; and every complete song the manual shows (a block fenced as
# "```song") compiles without a warning and renders to sound.
#
# Usage: manual_songs.sh BUILD_DIR SOURCE_DIR
set -u
build="$1"
source="$2"
source "$(dirname "$0")/lib/song_tools.bash" manual_songs

# sounds NAME FILE.song: compiles without a message and renders to a file
# with a sample that is not zero.
sounds() {
  "$songc" "$2" "$work/$1.bin" 2>"$work/$1.err" || fail "$2 does not compile: $(cat "$work/$1.err")"
  [ ! -s "$work/$1.err" ] || fail "$2 compiles with messages: $(cat "$work/$1.err")"
  "$render" --song "$work/$1.bin" --tail 1 "$work/$1.wav" 2>"$work/$1.err" || fail "$2 does not render: $(cat "$work/$1.err")"
  [ ! -s "$work/$1.err" ] || fail "render of $2 warns: $(cat "$work/$1.err")"
  [ "$(tail -c +45 "$work/$1.wav" | tr -d '\000' | head -c 1 | wc -c)" -eq 1 ] || fail "$2 renders silence"
}

# contains FILE EXCERPT: the lines of EXCERPT are consecutive lines of FILE.
contains() {
  local -a lines part
  mapfile -t lines <"$1"
  mapfile -t part <"$2"
  local i j
  for ((i = 0; i + ${#part[@]} <= ${#lines[@]}; i++)); do
    for ((j = 0; j < ${#part[@]}; j++)); do
      [ "${lines[i + j]}" == "${part[j]}" ] || continue 2
    done
    return 0
  done
  return 1
}

steps=0
previous=""
for file in "$source"/docs/tutorial/step*.song; do
  name="$(basename "$file" .song)"
  sounds "$name" "$file"
  [ -z "$previous" ] || ! cmp -s "$work/$previous.wav" "$work/$name.wav" || fail "$name sounds as $previous does"
  echo "$name: $(stat -c %s "$work/$name.wav") bytes"
  previous="$name"
  steps=$((steps + 1))
done
[ "$steps" -ge 6 ] || fail "the tutorial has $steps steps, not at least 6"

# The tutorial's excerpts: each block after a "from" marker, line for line
# a run of consecutive lines of its file.
tutorial="$source/docs/tutorial.md"
excerpts=0
while IFS= read -r marker; do
  line="${marker%%:*}"
  file="$(sed -n "${line}p" "$tutorial" | sed -E 's/^<!-- from (docs\/tutorial\/[^ ]+) -->$/\1/')"
  [ -f "$source/$file" ] || fail "tutorial.md:$line names $file, which does not exist"
  # The fenced block that follows the marker.
  awk -v start="$line" 'NR > start + 1 && /^```$/ { exit } NR > start + 1 { print }' "$tutorial" >"$work/excerpt.txt"
  [ -s "$work/excerpt.txt" ] || fail "tutorial.md:$line has no block after its marker"
  contains "$source/$file" "$work/excerpt.txt" || fail "tutorial.md:$line: the excerpt is not in $file"
  excerpts=$((excerpts + 1))
done < <(grep -n '^<!-- from docs/tutorial/' "$tutorial")
[ "$excerpts" -ge 6 ] || fail "the tutorial shows $excerpts excerpts"
echo "tutorial: $excerpts excerpts found in their files"

# The manual's complete songs.
manual="$source/docs/manual.md"
awk -v dir="$work" '/^```song$/ { n++; file = dir "/manual" n ".song"; inside = 1; next }
                    inside && /^```$/ { inside = 0; close(file); next }
                    inside { print > file }' "$manual"
songs=0
for file in "$work"/manual*.song; do
  [ -e "$file" ] || break
  sounds "$(basename "$file" .song)" "$file"
  songs=$((songs + 1))
done
[ "$songs" -ge 1 ] || fail "the manual shows no complete song"
echo "manual: $songs songs compile and sound"
echo "PASS"
