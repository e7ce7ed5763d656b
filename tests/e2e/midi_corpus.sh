#!/usr/bin/env bash
# Every MIDI file of the corpus (Debian's openttd-openmsx, installed by
# scripts/setup.sh) converts with songc and renders with render, both
# without error, and renders to the same bytes on one thread and on three
# (the offline tools' worker threads); prints how much audio was rendered
# and how fast on one thread.
set -euo pipefail
build="$1"
corpus=/usr/share/games/openttd/baseset/openmsx
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
shopt -s nullglob
files=("$corpus"/*.mid)
if [ ${#files[@]} -eq 0 ]; then
  echo "no MIDI files in $corpus (scripts/setup.sh installs openttd-openmsx)"
  exit 1
fi
for f in "${files[@]}"; do
  name="$(basename "$f" .mid)"
  if ! "$build/tools/songc" "$f" "$work/$name.bin" 2>"$work/$name.log"; then
    echo "songc failed on $f:"; cat "$work/$name.log"; exit 1
  fi
done
start=$(date +%s.%N)
status=0
printf '%s\n' "$work"/*.bin | xargs -P 4 -I{} sh -c '"$1/tools/render" --song "$2" "$2.wav" || { echo "render failed on $2"; exit 255; }' sh "$build" {} || status=$?
end=$(date +%s.%N)
[ "$status" -eq 0 ] || exit 1
bytes=$(cat "$work"/*.wav | wc -c)
printf '%s\n' "$work"/*.bin | xargs -P 2 -I{} sh -c '"$1/tools/render" --threads 3 --song "$2" "$2.threads" &&
  cmp -s "$2.wav" "$2.threads" || { echo "render on 3 threads differs or failed on $2"; exit 255; }' sh "$build" {} || exit 1
awk -v b="$bytes" -v s="$start" -v e="$end" -v n="${#files[@]}" 'BEGIN {
  printf "rendered %d files: %.0f s of audio in %.1f s (4 jobs)\n", n, b / 176400, e - s }'
