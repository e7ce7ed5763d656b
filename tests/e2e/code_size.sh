#!/usr/bin/env bash
# The Linux player's code (its .text section) stays within its budget of
# 1 MiB. Prints the size, the figure the README quotes.
#
# Usage: code_size.sh BUILD_DIR SOURCE_DIR
set -u
build="$1"
budget=1048576
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
command -v size >/dev/null 2>&1 || fail "size is not installed"
[ -f "$build/app/player" ] || fail "no $build/app/player"
text="$(size -A "$build/app/player" | awk '$1 == ".text" { print $2 }')"
[ -n "$text" ] || fail "no .text section in $build/app/player"
echo "player: $text bytes of code (.text; budget $budget)"
[ "$text" -le "$budget" ] || fail "the player's code is $text bytes, over its budget of $budget"
echo "PASS"
