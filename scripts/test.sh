#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
#  1. the Release build's unit and end-to-end tests;
#  2. the loader, player and engine tests again under AddressSanitizer and
#     UndefinedBehaviorSanitizer;
#  3. the audio output's tests under ThreadSanitizer;
#  4. the song loader's and the MIDI file reader's fuzz targets, each for a
#     bounded time.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
bash "$root/scripts/setup.sh"

echo "== Release build and tests"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" -j "$jobs"
ctest --test-dir "$root/build" -j "$jobs" --output-on-failure

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNUVRAK_SANITIZE=ON -DNUVRAK_BENCH=OFF >/dev/null
cmake --build "$root/build-asan" -j "$jobs"
ctest --test-dir "$root/build-asan" -j "$jobs" --output-on-failure -E '^e2e_'

echo "== ThreadSanitizer"
cmake -S "$root" -B "$root/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNUVRAK_TSAN=ON -DNUVRAK_BENCH=OFF >/dev/null
cmake --build "$root/build-tsan" -j "$jobs" --target audio_stream_test sdl_looping_device_test song_player_test
# The stream, its devices and the player are the code that runs on two threads.
for t in audio_stream_test sdl_looping_device_test song_player_test; do
  TSAN_OPTIONS="halt_on_error=1" "$root/build-tsan/tests/$t"
done

echo "== Fuzzing the song loader and the MIDI file reader"
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNUVRAK_FUZZ=ON -DNUVRAK_TESTS=OFF -DNUVRAK_BENCH=OFF >/dev/null
cmake --build "$root/build-fuzz" -j "$jobs" --target parse_song_fuzz midi_file_fuzz
seeds="$(mktemp -d)"
"$root/build/tools/songc" "$root/song/interim.song" "$seeds/interim.bin"
bash "$root/fuzz/run.sh" "$root/build-fuzz/fuzz/parse_song_fuzz" "${NUVRAK_FUZZ_SECONDS:-60}" "$seeds"
rm -rf "$seeds"
# The MIDI reader starts from a few files of the corpus the set-up installs.
seeds="$(mktemp -d)"
for f in /usr/share/games/openttd/baseset/openmsx/{tttheme2,chuggachugga,harp_harmony}.mid; do
  if [ -e "$f" ]; then cp "$f" "$seeds/"; fi
done
bash "$root/fuzz/run.sh" "$root/build-fuzz/fuzz/midi_file_fuzz" "${NUVRAK_FUZZ_SECONDS:-60}" "$seeds"
rm -rf "$seeds"

echo "All test stages passed."
