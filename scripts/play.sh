#!/usr/bin/env bash
# Installs what is missing, builds the player and plays the song.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh" --player
# The player alone: no tests, benchmarks or plugin, whose packages a listener
# does not need.
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DNUVRAK_TESTS=OFF -DNUVRAK_BENCH=OFF -DNUVRAK_PLUGIN=OFF >/dev/null
cmake --build "$root/build" --target player
exec "$root/build/app/player"
