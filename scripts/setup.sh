#!/usr/bin/env bash
# Installs the Debian packages the build, the player and the tests need,
# and only those that are missing.
set -euo pipefail

# xfonts-base: the X11 message box draws its text with a core X font of
# normal width; without one it cannot open and the player falls back to the
# terminal. ffmpeg: the song's mix test measures loudness and true peak with
# its ebur128 filter.
packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev libsdl2-dev xfonts-base
  xvfb xauth xdotool x11-utils pulseaudio pulseaudio-utils sox ffmpeg
  dpf-source libsamplerate0-dev liblilv-dev lilv-utils lv2-dev jackd2 libjack-jackd2-dev
  # The 32-bit Windows build and its tests under Wine: the mingw-w64 i686
  # compilers (the posix flavour carries C++ threads for the tests),
  # GoogleTest's sources to build it for Windows, and 32-bit Wine.
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-i686-dev
  googletest wine wine32:i386
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  # wine32 is an i386 package.
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
