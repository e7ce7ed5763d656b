#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
#  1. the Release build's unit and end-to-end tests;
#  2. the loader, player and engine tests again under AddressSanitizer and
#     UndefinedBehaviorSanitizer;
#  3. the audio output's tests under ThreadSanitizer;
#  4. the two engine fuzz targets (song images; a fixed song's patches,
#     globals, controllers and texts) and the MIDI file reader's, for a
#     bounded time each.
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

echo "== Fuzzing the whole engine and the MIDI file reader"
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNUVRAK_FUZZ=ON -DNUVRAK_TESTS=OFF -DNUVRAK_BENCH=OFF >/dev/null
cmake --build "$root/build-fuzz" -j "$jobs" --target song_image_fuzz song_content_fuzz midi_file_fuzz
seeds="$(mktemp -d)"
mkdir "$seeds/image" "$seeds/content"
"$root/build/tools/songc" "$root/song/interim.song" "$seeds/image/interim.bin"
# Content inputs as long as every field they fill: globals, 16 patches with
# modulations, controller values and texts.
: >"$seeds/content/base"
for i in 1 2 3 4; do head -c 2600 /dev/urandom >"$seeds/content/random$i"; done
seconds="${NUVRAK_FUZZ_SECONDS:-60}"
bash "$root/fuzz/run.sh" "$root/build-fuzz/fuzz/song_image_fuzz" "$seconds" "$seeds/image"
bash "$root/fuzz/run.sh" "$root/build-fuzz/fuzz/song_content_fuzz" "$seconds" "$seeds/content" \
  -len_control=0 -max_len=3000
rm -rf "$seeds"
# The MIDI reader starts from a few files of the corpus the set-up installs.
seeds="$(mktemp -d)"
for f in /usr/share/games/openttd/baseset/openmsx/{tttheme2,chuggachugga,harp_harmony}.mid; do
  if [ -e "$f" ]; then cp "$f" "$seeds/"; fi
done
bash "$root/fuzz/run.sh" "$root/build-fuzz/fuzz/midi_file_fuzz" "$seconds" "$seeds"
rm -rf "$seeds"

echo "All test stages passed."
