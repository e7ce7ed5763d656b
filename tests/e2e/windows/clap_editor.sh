#!/usr/bin/env bash
# The editor of the Windows CLAP module (drawn with NanoVG on OpenGL) under
# Wine, in the project's editor host (tests/plugin/clap_editor_host.cpp) on
# a virtual X display of its own, while the host plays a held note:
#  - floating (the editor's own window): a screenshot of it is far from one
#    flat colour, and wheel steps over osc1.level reach the host as changes
#    of that parameter;
#  - embedded in the host's window (set_parent): the editor opens, takes
#    the wheel the same way and closes. Wine under Xvfb shows no OpenGL
#    drawn in a child window (the screen stays one colour where the editor
#    is), so its screenshot is measured and printed, not judged.
# NUVRAK_WINDOWS_EDITOR_SHOT=PREFIX keeps the screenshots as
# PREFIX-floating.png and PREFIX-embedded.png.
#
# Usage: clap_editor.sh WINDOWS_BUILD_DIR SOURCE_DIR LINUX_BUILD_DIR
set -u
win="$1"
src="$2"
lin="$3"
fail() {
  echo "FAIL: $*" >&2
  [ -f "${work:-}/host.log" ] && head -20 "$work/host.log" >&2
  exit 1
}
if [ ! -f "$win/CMakeCache.txt" ] || ! grep -qx 'NUVRAK_WINDOWS_PLUGIN:BOOL=ON' "$win/CMakeCache.txt"; then
  echo "SKIP: this build makes no plugin modules"
  exit 0
fi
host="$win/tests/plugin/clap_editor_host.exe"
at="$lin/tests/plugin/editor_control_at"
for file in "$host" "$win/bin/nuvrak.clap" "$at"; do
  [ -f "$file" ] || fail "no $file"
done
for tool in wine Xvfb xwininfo xdotool import convert; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed"
done

work="$(mktemp -d /tmp/nuvrak-clap-editor-XXXXXX)"
. "$src/tests/e2e/windows/wine_prefix.bash"
. "$src/tests/e2e/lib/virtual_display.bash"
xvfb_pid=""
end() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wine_cleanup
  rm -rf "$work"
}
trap end EXIT
display_start 1400x1000x24
wine_on_own_display

parameter="$("$at" --index osc1.level)" || fail "no osc1.level in the editor's layout"
read -r cx cy < <("$at" osc1.level)

# Opens the editor in MODE for SECONDS; sets wid to the window showing it
# and x0, y0 to its place on the screen.
open_editor() {  # MODE SECONDS TITLE
  # Wine's console ends lines with CR LF.
  wine "$host" "$win/bin/nuvrak.clap" "$2" "$1" > >(sed -u 's/\r$//' >"$work/host.log") 2>"$work/wine.log" &
  hostpid=$!
  wid=""
  for _ in $(seq 300); do
    wid="$(xwininfo -root -tree | grep "\"$3\"" | awk '{ print $1 }' | head -1 || true)"
    [ -n "$wid" ] && grep -q "^editor shown" "$work/host.log" && break
    kill -0 "$hostpid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$wid" ] || fail "no $1 editor window appeared"
  local info
  info="$(xwininfo -id "$wid")"
  x0="$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$info")"
  y0="$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$info")"
  size="$(sed -n 's/^ *Width: *//p' <<<"$info")x$(sed -n 's/^ *Height: *//p' <<<"$info")"
  [ "$size" = "1240x800" ] || fail "the $1 editor's window is $size"
  # The editor draws at its first idle calls.
  sleep 2
}
# Screenshot of the editor's place; prints its standard deviation and count of colours.
shoot() {  # MODE
  local shot="${NUVRAK_WINDOWS_EDITOR_SHOT:-$work/shot}-$1.png"
  import -window root -crop "${size}+${x0}+${y0}" "$shot"
  convert "$shot" -format "%[fx:standard_deviation] %k\n" info:
}
# Ten wheel steps up over osc1.level: the host hears of that parameter.
wheel() {  # MODE
  xdotool mousemove --sync $((x0 + cx)) $((y0 + cy)) click --repeat 10 --delay 50 4
  sleep 1
  grep -q "^parameter $parameter " "$work/host.log" || fail "the $1 editor's wheel steps did not reach the host"
  if grep "^parameter " "$work/host.log" | grep -v "^parameter $parameter "; then
    fail "the $1 editor's wheel over osc1.level changed other parameters"
  fi
  echo "$1: wheel steps over osc1.level reached the host: $(grep -c "^parameter $parameter " "$work/host.log") changes," \
    "the last $(grep "^parameter $parameter " "$work/host.log" | tail -1 | cut -d' ' -f3)"
}
closed() {  # MODE
  wait "$hostpid" || fail "the $1 editor's host failed"
  grep -q "^editor closed$" "$work/host.log" || fail "the $1 editor did not close"
}

open_editor floating 14 "nuvrak editor in the CLAP host"
read -r deviation colours < <(shoot floating)
echo "floating: screenshot standard deviation $deviation, $colours colours"
# As in the Linux editor's test: a blank window has deviation 0 and a
# handful of colours; the editor's panels, bars and text give far more.
awk -v d="$deviation" -v c="$colours" 'BEGIN { exit !(d > 0.03 && c > 40) }' || fail "the floating editor looks blank"
wheel floating
closed floating

open_editor embedded 12 "nuvrak CLAP editor host"
read -r deviation colours < <(shoot embedded)
echo "embedded: screenshot standard deviation $deviation, $colours colours (Wine shows no OpenGL child window here)"
wheel embedded
closed embedded
echo "PASS"
