#!/usr/bin/env bash
# The offline tools' outputs (render, songc, bitcheck) never destroy a file:
# a link or a file left under a likely temporary name is not touched; a pipe,
# /dev/null and /dev/full are written directly (the disk-full error is
# reported, the device stays a device); standard output is "-"; an output
# that is the input (also through a hard or a symbolic link) is refused and
# the input kept; names of 241 to 255 bytes work; a write past the file size
# limit (ulimit -f) or a render ended by SIGTERM, SIGINT or SIGHUP leaves no
# temporary file and the previous output whole; bitcheck's saved renders
# and hashes are replaced whole or not at all and a saved render that is a
# directory gets a message, not an abort. Write errors give their reason;
# a folder as output gets a plain message; a section of render that starts
# after the song's end is refused and writes nothing.
#
# Every case is checked and reported; the script fails when any case does.
# The checks hold as root and as any other user: they use files and pipes
# of their own folder, and /dev/null and /dev/full only once the pipe case
# has shown that a device is written, not replaced (a tool that replaced it
# would destroy the device when run as root).
#
# Usage: tool_outputs.sh BUILD_DIR SOURCE_DIR
set -u
build="$1"
src="$2"
render="$build/tools/render"
songc="$build/tools/songc"
bitcheck="$build/tools/bitcheck"
for tool in "$render" "$songc" "$bitcheck"; do
  [ -x "$tool" ] || { echo "FAIL: no $tool" >&2; exit 1; }
done
work="$(mktemp -d "${TMPDIR:-/tmp}/tool_outputs.XXXXXX")"
reader=""
cleanup() {
  [ -n "$reader" ] && kill "$reader" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }
# run CODE COMMAND...: runs the command (its output in out.txt and err.txt)
# and tells whether it exited with CODE; fails the case otherwise.
run() {
  local code="$1" rc=0
  shift
  "$@" >out.txt 2>err.txt || rc=$?
  [ "$rc" -eq "$code" ] && return 0
  fail "$* exited with $rc, not $code: $(head -c 300 err.txt)"
  return 1
}
said() { grep -q -- "$1" err.txt || { fail "no \"$1\" in: $(head -c 300 err.txt)"; return 1; }; }
no_partials() {
  local left
  left=$(find "$work" -name '*.partial*' | head -3)
  [ -z "$left" ] || { fail "$1 left $left"; return 1; }
}

"$songc" "$src/song/interim.song" song.bin || { echo "FAIL: songc cannot compile the interim song" >&2; exit 1; }
"$render" --song song.bin --max-seconds 3 expected.wav || { echo "FAIL: render cannot render" >&2; exit 1; }

# 1. A link or a file under the old fixed temporary name is left alone.
echo victim >victim.txt
ln -s victim.txt out.bin.partial
run 0 "$songc" "$src/song/interim.song" out.bin && cmp -s out.bin song.bin && [ "$(cat victim.txt)" = victim ] &&
  [ -L out.bin.partial ] && pass "songc leaves a link at OUT.partial and its target alone" ||
  fail "songc wrote through the link at out.bin.partial: victim holds $(od -c victim.txt | head -1)"
rm -f out.bin.partial
echo kept >wav.wav.partial
run 0 "$render" --song song.bin --max-seconds 3 wav.wav && [ "$(cat wav.wav.partial)" = kept ] &&
  pass "render leaves a file at OUT.partial alone" || fail "render destroyed wav.wav.partial"
rm -f wav.wav.partial wav.wav

# 2. Pipes are written, not replaced; only then the devices.
mkfifo pipe
pipes_ok=1
for tool in render songc; do
  # The reader gives up after a while if nothing ever opens the pipe.
  timeout 20 cat pipe >received &
  reader=$!
  if [ "$tool" = render ]; then
    run 0 "$render" --song song.bin --max-seconds 3 pipe; want=expected.wav
  else
    run 0 "$songc" "$src/song/interim.song" pipe; want=song.bin
  fi
  wait "$reader"
  reader=""
  if [ -p pipe ] && cmp -s received "$want"; then
    pass "$tool writes a named pipe (the bytes of a file)"
  else
    fail "$tool did not write the pipe: $( [ -p pipe ] || echo 'it is now a file; ')$(stat -c %s received) bytes received"
    pipes_ok=0
    rm -f pipe
    mkfifo pipe
  fi
done
if "$render" --song song.bin --max-seconds 3 - 2>err.txt | cmp -s - expected.wav; then
  pass "render - writes the file's bytes to standard output"
else
  fail "render - differs from the file: $(head -c 200 err.txt)"
fi
if "$songc" "$src/song/interim.song" - 2>err.txt | cmp -s - song.bin; then
  pass "songc - writes the image to standard output"
else
  fail "songc - differs from the file: $(head -c 200 err.txt)"
fi
if [ "$pipes_ok" -eq 1 ]; then
  for command in "$render --song song.bin --max-seconds 3" "$songc $src/song/interim.song" "$bitcheck dense-song"; do
    run 1 $command /dev/full && said "No space left on device" && pass "${command%% *} /dev/full: $(head -1 err.txt)"
    [ -c /dev/full ] || { echo "FAIL: /dev/full is no longer a device" >&2; exit 1; }
    run 0 $command /dev/null && pass "${command%% *} /dev/null: written"
    [ -c /dev/null ] || { echo "FAIL: /dev/null is no longer a device" >&2; exit 1; }
  done
else
  fail "the devices are not tried: the tools replace what they write"
fi

# 3. An output that is the input, also through links, is refused and the
# input kept.
cp song.bin a.bin
ln a.bin hard.bin
ln -s a.bin soft.bin
cp "$src/song/interim.song" a.song
for output in a.bin hard.bin soft.bin; do
  run 2 "$render" --song a.bin "$output" && said "is the song file" && cmp -s a.bin song.bin &&
    pass "render --song a.bin $output is refused" || fail "render --song a.bin $output: a.bin $(stat -c %s a.bin) bytes"
done
run 1 "$songc" a.song a.song && said "is the input" && cmp -s a.song "$src/song/interim.song" &&
  pass "songc a.song a.song is refused" || fail "songc a.song a.song: a.song now $(stat -c %s a.song) bytes"
run 1 "$songc" --export-midi a.bin hard.bin && said "is the input" && cmp -s a.bin song.bin &&
  pass "songc --export-midi a.bin hard.bin is refused" || fail "songc a.bin hard.bin destroyed a.bin"

# 4. Names of 241 to 255 bytes.
for length in 241 250 255; do
  name=$(printf "%${length}s" "" | tr ' ' n)
  run 0 "$songc" "$src/song/interim.song" "$name" && cmp -s "$name" song.bin && pass "songc: a name of $length bytes"
  run 0 "$render" --song song.bin --max-seconds 3 "$name" && cmp -s "$name" expected.wav &&
    pass "render: a name of $length bytes"
  rm -f "$name"
done

# 5. A write past the file size limit, and the signals a render may get.
cp expected.wav old.wav
rc=0
(ulimit -f 100; exec "$render" --song song.bin old.wav) 2>err.txt || rc=$?
[ "$rc" -eq 1 ] && said "File too large" && cmp -s old.wav expected.wav && no_partials "render under ulimit -f" &&
  pass "render under ulimit -f 100: exit 1, $(head -1 err.txt)" || fail "render under ulimit -f: exit $rc"
# Job control, so that the background render does not start with SIGINT
# ignored, as a script's background commands otherwise do.
set -m
for signal in TERM INT HUP; do
  # A render of an hour, ended as soon as its temporary file is there.
  "$render" --song song.bin --tail 3500 --max-seconds 3600 old.wav 2>/dev/null &
  pid=$!
  for _ in $(seq 100); do
    [ -n "$(find . -name 'old.wav.partial*' | head -1)" ] && break
    sleep 0.05
  done
  kill -"$signal" "$pid"
  rc=0
  wait "$pid" || rc=$?
  [ "$rc" -gt 128 ] && cmp -s old.wav expected.wav && no_partials "render ended by SIG$signal" &&
    pass "render ended by SIG$signal: exit $rc, nothing left behind" || fail "render and SIG$signal: exit $rc"
  cp expected.wav old.wav
done
set +m

# 6. bitcheck: its files are replaced whole; its reads say what is wrong.
printf '# old hashes\n%01200d\n' 0 >hashes.txt
cp hashes.txt hashes.old
rc=0
(ulimit -f 1; exec "$bitcheck" hashes hashes.txt) 2>err.txt || rc=$?
[ "$rc" -eq 1 ] && said "File too large" && cmp -s hashes.txt hashes.old && no_partials "bitcheck hashes" &&
  pass "bitcheck hashes under ulimit -f 1: exit 1, the old file whole" ||
  fail "bitcheck hashes under ulimit -f 1: exit $rc, the old file $(stat -c %s hashes.txt) bytes"
run 0 "$bitcheck" hashes hashes.txt && [ "$(grep -vc '^#' hashes.txt)" -gt 100 ] && pass "bitcheck hashes writes the hashes"
mkdir saved saved/embedded.f32
run 1 "$bitcheck" compare saved && said "saved/embedded.f32 is a directory" && pass "bitcheck compare: $(head -1 err.txt)"
rmdir saved/embedded.f32
run 1 "$bitcheck" compare saved && said "cannot read saved/embedded.f32: No such file" &&
  pass "bitcheck compare: $(head -1 err.txt)"
printf 'abc' >saved/embedded.f32
run 1 "$bitcheck" compare saved && said "not whole frames" && pass "bitcheck compare: $(head -1 err.txt)"

# 7. Write errors with their reason; folders as outputs.
mkdir adir
for output in adir/ adir . missing/ missing/out.bin; do
  run 1 "$songc" "$src/song/interim.song" "$output" || continue
  case "$output" in
    missing/out.bin) said "No such file or directory" ;;
    missing/) said "names a folder, not a file" ;;
    *) said "is a directory, not a file" ;;
  esac && pass "songc ... $output: $(head -1 err.txt)"
done
[ -z "$(ls adir)" ] || fail "songc left $(ls adir) in adir"
run 1 "$render" --song song.bin adir && said "is a directory" && pass "render ... adir: $(head -1 err.txt)"
run 2 "$render" --song song.bin --from 1000 late.wav && said "after the song's last event" && [ ! -e late.wav ] &&
  pass "render --from past the song's end: $(head -1 err.txt)"

no_partials "the tools"
if [ "$failures" -ne 0 ]; then
  echo "FAIL: $failures cases" >&2
  exit 1
fi
echo "PASS"
