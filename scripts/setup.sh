#!/usr/bin/env bash
# Installs the Debian packages the build, the player and the tests need,
# and only those that are missing. With --player, only what building and
# playing the player needs (a listener's machine gets no test tools).
set -euo pipefail
player_only=0
if [ "${1:-}" = "--player" ]; then player_only=1; fi

# openttd-openmsx: the freely licensed MIDI files the MIDI import is tested on.
# xfonts-base: the X11 message box draws its text with a core X font of
# normal width; without one it cannot open and the player falls back to the
# terminal. ffmpeg: the song's mix test measures loudness and true peak with
# its ebur128 filter. mmdebstrap: the test of the play command on a fresh
# Debian 12 root. x11-apps: xwd, the own-song test's capture of the window.
# fluidsynth and fluid-soundfont-gm: the reference renderer and General MIDI
# sound font that the default bank's balance is measured against
# (scripts/gm_balance.sh); the product never uses them.
packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev libsdl2-dev libxxhash-dev xfonts-base
  xvfb xauth xdotool x11-utils x11-apps pulseaudio pulseaudio-utils sox ffmpeg
  dpf-source libsamplerate0-dev liblilv-dev lilv-utils lv2-dev jackd2 libjack-jackd2-dev
  openttd-openmsx mmdebstrap git fluidsynth fluid-soundfont-gm
  # The web player: the library built to WebAssembly, tested in headless
  # Chromium driven through its WebDriver from Python.
  emscripten chromium chromium-driver python3-selenium
  # The 32-bit Windows build and its tests under Wine: the mingw-w64 i686
  # compilers (the posix flavour carries C++ threads for the tests),
  # GoogleTest's sources to build it for Windows, and 32-bit Wine; xz
  # measures the player's compressed size against its budget.
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-i686-dev
  googletest wine wine32:i386 xz-utils
  # The Windows editor's OpenGL under 32-bit Wine: Mesa's 32-bit libraries
  # (software drawing on a virtual display) and the X extensions Wine's X11
  # driver loads for OpenGL windows.
  libgl1:i386 libgl1-mesa-dri:i386 libglx-mesa0:i386 libxcomposite1:i386 libxrender1:i386 libxi6:i386
  libxrandr2:i386 libxcursor1:i386 libxinerama1:i386
  # The plugin's tests in the hosts musicians use: Ardour 7 run headless
  # (ardour7-lua, ardour7-export) and jalv on a JACK server.
  ardour jalv
  # The plugin's editor: Cairo and the X11 libraries the framework's UI
  # toolkit builds on; ImageMagick and xclip for the editor test's
  # screenshots and clipboard.
  libcairo2-dev libx11-dev libxext-dev libxrandr-dev libxcursor-dev libgl-dev imagemagick xclip
)

# The player: the compiler and CMake, SDL (which brings the ALSA headers the
# audio device also includes) and the X11 window's font.
if [ "$player_only" = 1 ]; then
  packages=(build-essential cmake ninja-build pkg-config libsdl2-dev libasound2-dev xfonts-base)
fi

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
  # wine32 is an i386 package; the player needs none.
  if [ "$player_only" = 0 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The Windows plugin resamples with libsamplerate too, which Debian ships
# built for Linux only: its Debian source package is fetched once (checked
# against the signed archive index, through a private source list that
# leaves the system's apt configuration alone) and built by the Windows
# build with the mingw-w64 compilers.
samplerate_source=/usr/local/src/libsamplerate
if [ "$player_only" = 0 ] && [ ! -f "$samplerate_source/CMakeLists.txt" ]; then
  echo "Fetching the libsamplerate source package"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  apt_dir="$(mktemp -d)"
  mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  . /etc/os-release
  cat >"$apt_dir/parts/source.sources" <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $VERSION_CODENAME
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  apt_options=(-o APT::Sandbox::User=root -o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/parts"
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache")
  apt-get "${apt_options[@]}" update -qq
  (cd "$apt_dir" && apt-get "${apt_options[@]}" source -qq libsamplerate >/dev/null 2>&1)
  unpacked="$(find "$apt_dir" -maxdepth 1 -type d -name 'libsamplerate-*' | head -n1)"
  [ -n "$unpacked" ] && [ -f "$unpacked/CMakeLists.txt" ] || { echo "no libsamplerate source" >&2; exit 1; }
  $sudo mkdir -p "$(dirname "$samplerate_source")"
  $sudo rm -rf "$samplerate_source"
  $sudo mv "$unpacked" "$samplerate_source"
  rm -rf "$apt_dir"
fi
