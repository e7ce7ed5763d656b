#!/usr/bin/env bash
# The plugin's own editor in a real host: jalv.gtk3 on a JACK server with
# the dummy driver, on a virtual X display of its own. jalv embeds the
# editor (not its generic controls), the window shows the editor (a
# screenshot of it is far from one flat colour), Paste plays a patch from
# the clipboard and Copy puts it back there as song source, a mouse drag
# down the osc1.level control silences the notes the plugin plays for it
# and wheel steps bring them back, an added modulation entry reaches the
# plugin's bank, the program box chooses the channel's program, Save bank
# writes a bank the compiler takes (the path typed into the editor's
# prompt) and Load bank of that bank, changed, through the file dialog
# changes a control and the sound. Usage: plugin_editor.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$1"
if [ -z "${NUVRAK_EDITOR_DISPLAY:-}" ]; then
  # A display of its own, large enough for jalv's window round the editor.
  exec env NUVRAK_EDITOR_DISPLAY=1 xvfb-run -a -s "-screen 0 1400x1000x24" bash "$0" "$@"
fi
work="$(mktemp -d /tmp/nuvrak-editor-XXXXXX)"
server="nuvrak-editor-$$"
source "$(dirname "$0")/lib/jack_server.bash"
fail() {
  echo "$*"
  [ -f "$work/jalv.log" ] && grep -v " = " "$work/jalv.log" | head -40
  exit 1
}

mkdir "$work/lv2"
ln -s "$build/bin/nuvrak.lv2" "$work/lv2/nuvrak.lv2"
export LV2_PATH="$work/lv2:/usr/lib/lv2" NUVRAK_SEED=7
start_jack 48000
jalv.gtk3 --jack-name "nuvrak editor" -x urn:nuvrak:belsamor >"$work/jalv.log" 2>&1 &
pids+=($!)

# The editor's own window inside jalv's: its class is the plugin's name.
window=""
for _ in $(seq 100); do
  window="$(xwininfo -root -tree | grep '"nuvrak-nuvrak belsamor"' | head -1 || true)"
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || fail "no editor window appeared"
grep -q "^UI: *urn:nuvrak:belsamor#DPF_UI" "$work/jalv.log" || fail "jalv did not embed the plugin's editor"
wid="$(awk '{ print $1 }' <<<"$window")"
size="$(grep -oE ' [0-9]+x[0-9]+\+' <<<"$window" | tr -d ' +')"
[ "$size" = "1240x800" ] || fail "editor window of $size"
# Where the editor is on the screen now: jalv may still move it while its
# own window settles, so every click asks again.
where() {
  local info
  info="$(xwininfo -id "$wid")"
  x0="$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$info")"
  y0="$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$info")"
}
sleep 1
where

import -window root -crop "${size}+${x0}+${y0}" "$work/editor.png"
read -r deviation colours < <(convert "$work/editor.png" -format "%[fx:standard_deviation] %k\n" info:)
echo "editor screenshot: standard deviation $deviation, $colours colours"
# A blank or single-colour window has deviation 0 and a handful of colours;
# the editor's panels, bars and text give far more.
awk -v d="$deviation" -v c="$colours" 'BEGIN { exit !(d > 0.03 && c > 40) }' || fail "the editor's window looks blank"

note() {
  "$build/tests/plugin/jack_note_client" "nuvrak editor" 10 300 >"$work/note.txt" || fail "no note from the plugin"
  sed -n 's/^peak after the note: //p' "$work/note.txt"
}
# The peak of a note that may stay silent (the client then waits 2 s). The
# client listens for 300 ms after the sound first passes 0.01, so that the
# peak is the note's level, not that of the buffer its attack fell in.
quiet_note() {
  "$build/tests/plugin/jack_note_client" "nuvrak editor" 2 300 >"$work/note.txt" || true
  sed -n 's/^peak after the note: //p' "$work/note.txt"
}
# The buttons' and controls' centres, from the editor's layout.
centre() {
  where
  read -r bx by < <("$build/tests/plugin/editor_control_at" "$1")
  echo $((x0 + bx)) $((y0 + by))
}
click() {
  read -r bx by < <(centre "$1")
  xdotool mousemove --sync "$bx" "$by" click 1
}
clipboard() { timeout 5 xclip -o -selection clipboard; }
# What Copy patch puts on the clipboard; a click that misses leaves the
# word put there before it.
copied() {
  printf 'not copied\n' | xclip -i -selection clipboard
  click "Copy patch"
  sleep 0.3
  clipboard
}

# Paste a sine held as long as its key (the factory sounds are left to
# change): it sounds, and since its modulation entries replace those of
# the patch it lands on, the copy has none.
printf 'patch 0\n  osc1.mode sine\n  osc1.level 100\n  channel.gain 127\n  env1.sustain 127\n  env1.gain 127\nend\n' |
  xclip -i -selection clipboard
click "Paste patch"
sleep 0.5
before="$(note)"
echo "peak $before after pasting a sine"
awk -v p="$before" 'BEGIN { exit !(p > 0.2) }' || fail "the pasted patch did not sound"
sleep 0.8
copied="$(copied)"
grep -q "^patch 0$" <<<"$copied" && grep -q "^  osc1.level 100$" <<<"$copied" && ! grep -q "^  mod " <<<"$copied" ||
  fail "the clipboard does not hold the pasted patch: $copied"

# A drag to the bottom of osc1.level silences the sine (the note of the
# paste is still held, and the new one too).
read -r x y < <(centre osc1.level)
xdotool mousemove --sync "$x" "$y" mousedown 1
for step in 1 2 3 4 5 6; do
  xdotool mousemove --sync "$x" $((y + step * 50))
  sleep 0.05
done
xdotool mouseup 1
sleep 1
dragged="$(quiet_note)"
echo "peak $dragged after osc1.level was dragged to its bottom"
[ -n "$dragged" ] && awk -v a="$before" -v b="$dragged" 'BEGIN { exit !(b < 0.1 * a) }' || fail "the drag did not change the sound"

# Wheel steps up (a byte each; the display may merge a few) make it sound
# again, and the copy has the new level.
xdotool mousemove --sync "$x" "$y" click --repeat 40 --delay 20 4
sleep 1
wheeled="$(note)"
echo "peak $wheeled after forty wheel steps up"
awk -v a="$dragged" -v b="$wheeled" 'BEGIN { exit !(b > 0.02 && b > 1.5 * a) }' || fail "the wheel did not change the sound"
copied="$(copied)"
grep -qE "^  osc1.level [1-9][0-9]?$" <<<"$copied" || fail "the clipboard holds no wheeled osc1.level: $copied"

# An added entry reaches the plugin's bank: the editor reads the entries
# back from it every second, and the copy has the new one.
click "add modulation"
sleep 2
copied="$(copied)"
[ "$(grep -c "^  mod " <<<"$copied")" = 1 ] && grep -q "^  mod lfo1 64 filter1.cutoff$" <<<"$copied" &&
  grep -q "^  osc1.mode sine$" <<<"$copied" || fail "the bank does not hold the pasted patch and the added entry: $copied"
echo "the added modulation entry is in the plugin's bank"
# A wheel step up on the program box makes the channel play program 1, a
# choice from the program list program 3: the copy names the program the
# plugin reports for the channel.
read -r px py < <(centre "program")
xdotool mousemove --sync "$px" "$py" click 4
sleep 0.5
copied="$(copied)"
grep -q "^# program 1 on channel 1$" <<<"$copied" || fail "the wheel did not choose program 1: $copied"
click "program"
sleep 0.3
click "program 3 in the list"
sleep 0.5
copied="$(copied)"
grep -q "^# program 3 on channel 1$" <<<"$copied" || fail "the list did not choose program 3: $copied"
echo "the program box and list choose the channel's program"

# Banks through the file dialogs. Three wheel steps down bring channel 1
# back to program 0, the pasted sine with its added entry.
read -r px py < <(centre "program")
xdotool mousemove --sync "$px" "$py" click --repeat 3 --delay 100 5
sleep 0.5
copied="$(copied)"
grep -q "^# program 0 on channel 1$" <<<"$copied" || fail "the wheel did not bring back program 0: $copied"
level="$(sed -n 's/^  osc1.level //p' <<<"$copied")"
# Save bank: the framework's X11 dialog opens files only, so the editor asks
# for the path itself; typed, Enter saves.
mkdir "$work/banks"
saved="$work/banks/saved.song"
click "Save bank..."
sleep 0.3
xdotool type --delay 10 "$saved"
xdotool key Return
for _ in $(seq 50); do
  [ -s "$saved" ] && break
  sleep 0.1
done
[ -s "$saved" ] || fail "Save bank wrote no $saved"
"$build/tools/songc" "$saved" "$work/saved.bin" >"$work/songc.log" 2>&1 ||
  fail "the compiler does not take the saved bank: $(head -5 "$work/songc.log")"
# Its patch 0 is the pasted sine as edited: the wheeled level and the added entry.
awk '/^patch 0$/ { p = 1 } p && /^end$/ { exit } p' "$saved" >"$work/patch0.txt"
grep -qx "  osc1.mode sine" "$work/patch0.txt" && grep -qx "  osc1.level $level" "$work/patch0.txt" &&
  grep -qx "  mod lfo1 64 filter1.cutoff" "$work/patch0.txt" ||
  fail "the saved bank's patch 0 is not the edited one (osc1.level $level): $(cat "$work/patch0.txt")"
echo "Save bank wrote a bank the compiler takes, with the edited patch 0 (osc1.level $level)"

# Load bank of that file changed to play patch 0 at full level: the file
# dialog starts in the saved bank's folder; its first letter and Enter
# open it. The control moves and the note sounds louder.
sed -i "/^patch 0$/,/^end$/ s/^  osc1.level $level$/  osc1.level 127/" "$saved"
grep -qx "  osc1.level 127" "$saved" || fail "could not change the saved bank"
quieter="$(note)"
click "Load bank..."
dialog=""
for _ in $(seq 50); do
  dialog="$(xwininfo -root -tree | grep '"Load a bank from a song source"' | awk '{ print $1 }' | head -1 || true)"
  [ -n "$dialog" ] && break
  sleep 0.1
done
[ -n "$dialog" ] || fail "Load bank opened no file dialog"
sleep 0.5
xdotool windowfocus --sync "$dialog" key s Return
sleep 1
copied="$(copied)"
grep -q "^  osc1.level 127$" <<<"$copied" || fail "Load bank did not load the changed bank: $copied"
louder="$(note)"
echo "peak $quieter before and $louder after loading the bank with osc1.level 127"
awk -v a="$quieter" -v b="$louder" 'BEGIN { exit !(b > 1.5 * a) }' || fail "the loaded bank did not change the sound"
echo "Load bank loaded the changed bank through the file dialog"

# NUVRAK_EDITOR_SHOT=FILE keeps a screenshot of the editor as the test leaves it.
where
import -window root -crop "${size}+${x0}+${y0}" "${NUVRAK_EDITOR_SHOT:-$work/after.png}"
echo "jalv embeds the editor, and its controls change the plugin's sound"
