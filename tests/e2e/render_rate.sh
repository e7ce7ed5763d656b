#!/usr/bin/env bash
# render --rate: 44100 writes the render's own bytes; every other rate has
# that rate in its header, n x rate / 44100 frames (to one frame), and the
# sound of the 44100 Hz render: against sox's own conversion of it to the
# same rate the difference stays 45 dB below the signal, which a shift of
# one frame or a wrong rate would break. A rate out of range is refused.
#
# Usage: render_rate.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$1"
render="$build/tools/render"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
work="$(mktemp -d "${TMPDIR:-/tmp}/nuvrak-render-rate.XXXXXX")"
trap 'rm -rf "$work"' EXIT
seconds=4

"$render" --seed 3 --max-seconds "$seconds" "$work/own.wav"
"$render" --seed 3 --max-seconds "$seconds" --rate 44100 "$work/same.wav"
cmp "$work/own.wav" "$work/same.wav" || fail "--rate 44100 differs from the render's own frames"

for rate in 8000 22050 48000 96000 192000; do
  for form in pcm float; do
    option=() sox_option=()
    if [ "$form" = float ]; then option=(--float) sox_option=(-e floating-point -b 32); fi
    "$render" --seed 3 --max-seconds "$seconds" --rate "$rate" "${option[@]}" "$work/rate.wav"
    sox "$work/own.wav" "${sox_option[@]}" -r "$rate" "$work/sox.wav"
    /usr/bin/python3 - "$work/rate.wav" "$work/sox.wav" "$rate" "$seconds" "$form" <<'PY' || fail "--rate $rate ($form)"
import array, math, struct, sys
def read(path):
    data = open(path, "rb").read()
    at, rate, samples = 12, None, None
    while at + 8 <= len(data):
        kind, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if kind == b"fmt ":
            rate = struct.unpack("<I", data[at + 12:at + 16])[0]
        if kind == b"data":
            samples = array.array("f" if sys.argv[5] == "float" else "h", data[at + 8:at + 8 + size])
        at += 8 + size + (size & 1)
    return rate, samples
rate, ours = read(sys.argv[1])
_, theirs = read(sys.argv[2])
expected = int(sys.argv[4]) * int(sys.argv[3])
assert rate == int(sys.argv[3]), "header rate %d" % rate
assert abs(len(ours) // 2 - expected) <= 1, "%d frames, %d expected" % (len(ours) // 2, expected)
# The ends hold the converters' different edge handling.
inner = range(2000, min(len(ours), len(theirs)) - 2000)
error = sum((ours[i] - theirs[i]) ** 2 for i in inner)
signal = sum(theirs[i] ** 2 for i in inner)
ratio = 10 * math.log10(max(error, 1e-30) / signal)
assert signal > 0 and ratio < -45, "difference %.1f dB" % ratio
print("--rate %s (%s): %d frames, %.1f dB from sox's conversion" % (sys.argv[3], sys.argv[5], len(ours) // 2, ratio))
PY
  done
done

rc=0
"$render" --rate 7999 "$work/x.wav" 2>"$work/err.txt" || rc=$?
[ "$rc" -eq 2 ] && grep -q "from 8000 to 192000" "$work/err.txt" || fail "--rate 7999: exit $rc"
[ ! -e "$work/x.wav" ] || fail "--rate 7999 wrote a file"
