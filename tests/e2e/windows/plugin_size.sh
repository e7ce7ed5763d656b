#!/usr/bin/env bash
# The plugin's Windows modules, editor included, stay within 1.5 MiB
# (1,572,864 bytes) each as shipped (stripped): without the editor they are
# about 1 MB, its drawing library, window code and model bring some 300 kB;
# a font built in (the framework's own is 740 kB) or a second drawing
# library would pass the limit. Prints both sizes.
#
# Usage: plugin_size.sh WINDOWS_BUILD_DIR SOURCE_DIR LINUX_BUILD_DIR
set -u
win="$1"
budget=1572864
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
if [ ! -f "$win/CMakeCache.txt" ] || ! grep -qx 'NUVRAK_WINDOWS_PLUGIN:BOOL=ON' "$win/CMakeCache.txt"; then
  echo "SKIP: this build makes no plugin modules"
  exit 0
fi
for module in "$win/bin/nuvrak.clap" "$win/bin/nuvrak.vst3/Contents/x86-win/nuvrak.vst3"; do
  [ -f "$module" ] || fail "no $module"
  size="$(stat -c %s "$module")"
  echo "$(basename "$module"): $size bytes (budget $budget)"
  [ "$size" -le "$budget" ] || fail "$module is $size bytes, over its budget of $budget"
done
echo "PASS"
