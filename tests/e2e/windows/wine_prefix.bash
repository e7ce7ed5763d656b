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

wine_cleanup() {
  if [ -n "$wine_own_prefix" ]; then
    wineserver -k 2>/dev/null
    rm -rf "$wine_own_prefix"
  fi
}
