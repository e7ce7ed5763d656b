#!/usr/bin/env bash
# The Windows programs need nothing at run time beyond what Windows ships:
#  - player.exe, render.exe and songc.exe are PE32 files that import only
#    system DLLs (the C++ runtime, libgcc and the thread library are linked
#    in statically); the player is a GUI program, the tools console ones;
#    the plugin's CLAP and VST3 modules, where the build made them, import
#    only system DLLs too;
#  - the player takes its window, sound and threads from the Win32 calls
#    themselves, and carries no piece of the C++ runtime's exception, thread
#    or stream support (which would multiply its size).
#
# Usage: imports.sh WINDOWS_BUILD_DIR SOURCE_DIR LINUX_BUILD_DIR
set -u
win="$1"
objdump=i686-w64-mingw32-objdump
nm=i686-w64-mingw32-nm
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
command -v "$objdump" >/dev/null 2>&1 || fail "$objdump is not installed"
command -v "$nm" >/dev/null 2>&1 || fail "$nm is not installed"

# DLLs every 32-bit Windows has in its system folder, in lower case (the
# plugin's editor draws with opengl32 and opens its file dialog with comdlg32).
system_dlls="kernel32.dll user32.dll gdi32.dll advapi32.dll ole32.dll winmm.dll dsound.dll msvcrt.dll"
system_dlls="$system_dlls opengl32.dll comdlg32.dll"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

check_program() {  # FILE SUBSYSTEM
  local file="$1" subsystem="$2" dll
  [ -f "$file" ] || fail "no $file"
  "$objdump" -p "$file" >"$work/headers" 2>&1 || fail "$file: objdump cannot read it: $(tail -2 "$work/headers")"
  grep -q 'file format pei-i386' "$work/headers" || fail "$file is not a 32-bit PE file"
  grep -qE '^Magic[[:space:]]+010b[[:space:]]+\(PE32\)' "$work/headers" || fail "$file is not PE32"
  grep -qE "^Subsystem[[:space:]]+[0-9a-f]+[[:space:]]+\($subsystem\)" "$work/headers" ||
    fail "$file is not a $subsystem program: $(grep '^Subsystem' "$work/headers")"
  sed -n 's/^[[:space:]]*DLL Name: //p' "$work/headers" | tr 'A-Z' 'a-z' >"$work/dlls"
  [ -s "$work/dlls" ] || fail "$file imports no DLL at all (its import table was not read)"
  while read -r dll; do
    case " $system_dlls " in
      *" $dll "*) ;;
      *) fail "$file imports $dll, which Windows does not ship" ;;
    esac
  done <"$work/dlls"
  echo "$(basename "$file"): $(tr '\n' ' ' <"$work/dlls")"
}

check_program "$win/app/player.exe" "Windows GUI"
check_program "$win/tools/render.exe" "Windows CUI"
check_program "$win/tools/songc.exe" "Windows CUI"
if [ -f "$win/CMakeCache.txt" ] && grep -qx 'NUVRAK_WINDOWS_PLUGIN:BOOL=ON' "$win/CMakeCache.txt"; then
  # A DLL's subsystem says nothing; it is left as the linker sets it.
  check_program "$win/bin/nuvrak.clap" "Windows (GUI|CUI)"
  check_program "$win/bin/nuvrak.vst3/Contents/x86-win/nuvrak.vst3" "Windows (GUI|CUI)"
fi

# The Win32 calls the player makes itself.
"$objdump" -p "$win/app/player.exe" >"$work/headers"
for call in DirectSoundCreate DialogBoxParamA GetDesktopWindow EndDialog ExitProcess CreateThread \
  SetThreadPriority InitializeCriticalSection EnterCriticalSection CreateEventA SetEvent WaitForSingleObject; do
  grep -qE "^[[:space:]]+[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+$call\$" "$work/headers" ||
    fail "player.exe does not import $call"
done
echo "player.exe calls the Win32 primitives itself"

# Symbols of the C++ runtime's exception handling, threads and streams.
"$nm" -C "$win/app/player.exe" >"$work/symbols" 2>&1 || fail "nm cannot read player.exe"
[ -s "$work/symbols" ] || fail "player.exe has no symbol table to check"
if grep -E '__cxa_|__gxx_personality|_Unwind_|std::terminate|std::thread|std::ios_base|pthread_' \
  "$work/symbols" >"$work/runtime"; then
  fail "player.exe carries the C++ runtime: $(head -5 "$work/runtime")"
fi
echo "player.exe carries none of the C++ runtime's exceptions, threads or streams"
echo "PASS"
