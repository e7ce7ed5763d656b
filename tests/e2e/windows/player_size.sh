#!/usr/bin/env bash
# The 32-bit player.exe with its song stays within its budget: at most
# 53,248 bytes (52 KiB) once stripped and compressed with `xz -9e`, the form
# a production carries it in. Prints both sizes, the figures the README
# quotes.
#
# Usage: player_size.sh WINDOWS_BUILD_DIR SOURCE_DIR LINUX_BUILD_DIR
set -u
win="$1"
budget=53248
strip=i686-w64-mingw32-strip
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
command -v "$strip" >/dev/null 2>&1 || fail "$strip is not installed"
command -v xz >/dev/null 2>&1 || fail "xz is not installed"
[ -f "$win/app/player.exe" ] || fail "no $win/app/player.exe"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$strip" -o "$work/player.exe" "$win/app/player.exe" || fail "cannot strip player.exe"
stripped="$(stat -c %s "$work/player.exe")"
compressed="$(xz -9e -c "$work/player.exe" | wc -c)"
echo "player.exe: $stripped bytes stripped, $compressed bytes after xz -9e (budget $budget)"
[ "$compressed" -le "$budget" ] || fail "player.exe is $compressed bytes after xz -9e, over its budget of $budget"
echo "PASS"
