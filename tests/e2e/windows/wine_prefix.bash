# Sourced by the Windows end-to-end scripts: makes sure the Windows programs
# run under Wine in a 32-bit prefix. A prefix given in WINEPREFIX (the test
# script boots one per run) is used as it is; otherwise a fresh one is
# booted in a temporary folder and removed again when the script ends.
# Defines wine_cleanup, which the caller's EXIT trap must call.

export WINEDEBUG="${WINEDEBUG:--all}" WINEARCH=win32
# No menu entries, file associations or Gecko/Mono installers for the prefix.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml,winemenubuilder.exe=d}"
wine_own_prefix=""
if [ -z "${WINEPREFIX:-}" ] || [ ! -f "${WINEPREFIX}/system.reg" ]; then
  wine_own_prefix="$(mktemp -d)"
  export WINEPREFIX="$wine_own_prefix/prefix"
  wineboot -i >"$wine_own_prefix/boot.log" 2>&1 || {
    echo "FAIL: wineboot could not create a prefix: $(tail -5 "$wine_own_prefix/boot.log")" >&2
    exit 1
  }
fi

# For a test that shows windows on a display of its own (DISPLAY set): ends
# the prefix's server, so that the Wine desktop its windows go to starts on
# this display. A server still lingering after an earlier test (a few
# seconds after its last program) keeps the desktop that test started, on
# a display that is gone or none, where every window fails to be created.
# The window tests run alone (RUN_SERIAL), so no other program is using it.
wine_on_own_display() {
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
}

wine_cleanup() {
  if [ -n "$wine_own_prefix" ]; then
    wineserver -k 2>/dev/null
    rm -rf "$wine_own_prefix"
  fi
}
