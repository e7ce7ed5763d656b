#!/usr/bin/env bash
# Every maths-library call of the synthesis gives the same bits in the
# Windows build (mingw-w64's C library, under Wine) as in the Linux build
# (glibc): mathcheck's digests over every 97th float of each call's argument
# range must agree line for line. (`mathcheck` with no stride checks every
# float; that takes some minutes under Wine.)
#
# Usage: maths_identity.sh WINDOWS_BUILD_DIR SOURCE_DIR LINUX_BUILD_DIR
set -u
win="$1"
src="$2"
lin="$3"
stride="${NUVRAK_MATHCHECK_STRIDE:-97}"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[ -f "$win/tools/mathcheck.exe" ] || fail "no $win/tools/mathcheck.exe"
[ -x "$lin/tools/mathcheck" ] || fail "no $lin/tools/mathcheck"
command -v wine >/dev/null 2>&1 || fail "wine is not installed"

work="$(mktemp -d)"
. "$src/tests/e2e/windows/wine_prefix.bash"
trap 'wine_cleanup; rm -rf "$work"' EXIT

"$lin/tools/mathcheck" --stride "$stride" >"$work/linux.txt" || fail "mathcheck failed"
wine "$win/tools/mathcheck.exe" --stride "$stride" | tr -d '\r' >"$work/windows.txt" || fail "mathcheck.exe failed"
[ -s "$work/linux.txt" ] || fail "mathcheck printed nothing"
if ! diff "$work/linux.txt" "$work/windows.txt" >"$work/diff.txt"; then
  fail "the C libraries differ where the synthesis reaches: $(head -20 "$work/diff.txt")"
fi
echo "$(wc -l <"$work/linux.txt") digests identical: $(cut -d' ' -f1 "$work/linux.txt" | sort -u | tr '\n' ' ')"
echo "PASS"
