#!/usr/bin/env bash
# The offline tools refuse inputs that are no song with a message and exit
# code, instead of aborting or reading without end: a directory, an endless
# device, a file past the size limit; a song source with a stray zero byte
# is compiled as a source and its line named. Each run is held to a memory and time
# limit, so a tool that reads without bound fails here instead of filling the
# machine.
#
# Usage: tool_inputs.sh BUILD_DIR SOURCE_DIR
set -u
build="$1"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
render="$build/tools/render"
songc="$build/tools/songc"
[ -x "$render" ] || fail "no render at $render"
[ -x "$songc" ] || fail "no songc at $songc"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# 65 MiB: one past the 64 MiB limit, as a sparse file.
truncate -s 65M "$work/huge.bin"

# expect CODE MESSAGE COMMAND...: the command exits with CODE, prints
# MESSAGE on stderr and writes no output file.
expect() {
  local code="$1" message="$2"
  shift 2
  local rc=0
  ( ulimit -v 1000000; exec timeout 30 "$@" ) >"$work/out.txt" 2>"$work/err.txt" || rc=$?
  [ "$rc" -eq "$code" ] || fail "$* exited with $rc, not $code: $(head -3 "$work/err.txt")"
  grep -q -- "$message" "$work/err.txt" || fail "$*: no \"$message\" in: $(head -3 "$work/err.txt")"
  [ ! -e "$work/x.wav" ] && [ ! -e "$work/x.bin" ] || fail "$* left an output file"
  echo "$*: exit $rc, $(head -1 "$work/err.txt")"
}

expect 2 "is a directory" "$render" --song "$work" "$work/x.wav"
expect 2 "does not end" "$render" --song /dev/zero "$work/x.wav"
expect 2 "larger than 64 MiB" "$render" --song "$work/huge.bin" "$work/x.wav"
expect 1 "is a directory" "$songc" "$work" "$work/x.bin"
expect 1 "does not end" "$songc" /dev/zero "$work/x.bin"
expect 1 "larger than 64 MiB" "$songc" "$work/huge.bin" "$work/x.bin"

# A song source holding a zero byte is still a source: the compiler names
# the line (the byte shown as \x00), instead of the input being taken for a
# song image that "does not load".
src="$2"
{ echo "ticksPerQuarter 128"; printf 'tempo 0 500\0000\n'; tail -n +2 "$src/song/interim.song"; } >"$work/zero.song"
expect 1 'zero.song:2: .*\\x00' "$songc" "$work/zero.song" "$work/x.bin"
grep -q "image" "$work/err.txt" && fail "a source with a zero byte is taken for an image: $(head -1 "$work/err.txt")"
echo "PASS"
