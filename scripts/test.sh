#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
#  1. the Release build's unit and end-to-end tests (the C library installed
#     and its examples built against it among them); the WebAssembly build:
#     the maths-library calls under node and the web player in headless
#     Chromium against the Release build's tools;
#     then the 32-bit Windows build (cmake --preset windows-x86): its unit
#     tests under Wine, render.exe, the maths-library calls and player.exe
#     against the Linux build, the programs' imports, and the plugin's
#     CLAP and VST3 modules in hosts under Wine;
#  2. the README's play command on a fresh Debian 12 root (mmdebstrap, a
#     clone of the committed HEAD, `bash scripts/play.sh`: the player's
#     packages alone must build and start it);
#  3. the loader, player and engine tests again under AddressSanitizer and
#     UndefinedBehaviorSanitizer;
#  4. the audio output's tests under ThreadSanitizer;
#  5. the two engine fuzz targets (song images; a fixed song's patches,
#     globals, controllers and texts) and the MIDI file reader's, for a
#     bounded time each.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
bash "$root/scripts/setup.sh"

echo "== Release build and tests"
# Everything on, also where scripts/play.sh configured this build for the
# player alone.
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DNUVRAK_TESTS=ON -DNUVRAK_BENCH=ON -DNUVRAK_PLUGIN=ON >/dev/null
cmake --build "$root/build" -j "$jobs"
ctest --test-dir "$root/build" -j "$jobs" --output-on-failure

echo "== WebAssembly build, the web player in headless Chromium"
# The library, the page and songc and mathcheck built with emscripten; the
# tests compare them with the Release build's tools.
emcmake cmake -S "$root" -B "$root/build-web" -G Ninja >/dev/null
cmake --build "$root/build-web" -j "$jobs"
bash "$root/tests/web/web_player.sh" "$root/build-web" "$root/build" "$root"

echo "== 32-bit Windows build, tested under Wine"
# The host's songc embeds the song; the end-to-end scripts compare with the
# Linux programs of the build above. A fresh 32-bit Wine prefix, booted once
# in a temporary folder, serves every Windows test of this run.
(cd "$root" && cmake --preset windows-x86 -DNUVRAK_HOST_SONGC="$root/build/tools/songc" \
  -DNUVRAK_LINUX_BUILD="$root/build" -DNUVRAK_WINDOWS_PLUGIN=ON >/dev/null)
cmake --build "$root/build-windows" -j "$jobs"
wine_dir="$(mktemp -d)"
export WINEPREFIX="$wine_dir/prefix" WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
end_wine() {
  WINEPREFIX="$wine_dir/prefix" wineserver -k 2>/dev/null || true
  rm -rf "$wine_dir"
}
trap end_wine EXIT
wineboot -i >"$wine_dir/boot.log" 2>&1 || { tail -5 "$wine_dir/boot.log"; exit 1; }
ctest --test-dir "$root/build-windows" -j "$jobs" --output-on-failure
end_wine
trap - EXIT
unset WINEPREFIX WINEARCH WINEDEBUG WINEDLLOVERRIDES

echo "== The play command on a fresh Debian 12 machine"
# Needs root (or sudo) and the network; some minutes, mostly apt.
bash "$root/tests/fresh/play_command.sh" "$root"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNUVRAK_SANITIZE=ON -DNUVRAK_BENCH=OFF >/dev/null
# The build runs instrumented programs of its own (the song compiler, the
# plugin framework's LV2 description generator, which loads the plugin with
# its editor's drawing libraries): leaks of those system libraries at exit
# are not ours to find, so the leak check waits for the tests.
ASAN_OPTIONS=detect_leaks=0 cmake --build "$root/build-asan" -j "$jobs"
ctest --test-dir "$root/build-asan" -j "$jobs" --output-on-failure -E '^e2e_'

echo "== ThreadSanitizer"
cmake -S "$root" -B "$root/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNUVRAK_TSAN=ON -DNUVRAK_BENCH=OFF >/dev/null
cmake --build "$root/build-tsan" -j "$jobs" --target audio_stream_test sdl_looping_device_test song_player_test \
  worker_pool_test nuvrak_test
# The stream, its devices and the player are the code that runs on two
# threads; the worker pool and the engine's renders on worker threads on many;
# the C library's instances on threads of their own at once.
for t in audio_stream_test sdl_looping_device_test song_player_test worker_pool_test nuvrak_test; do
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
