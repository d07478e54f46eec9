#!/usr/bin/env bash
# The window by keyboard and its stop, under Wine: Tab walks every control in
# order with a visible focus and comes round again, Shift+Tab walks back,
# Space and Enter tick; a folder of many photos is stopped with "Abbrechen":
# no file is left half done, no scratch file stays behind, and the summary
# says after how many; Esc stops the next one the same way.
# Usage: window_keys.sh <Brisdal.exe> <scratch-dir>
. "$(dirname "$0")/lib/preamble.sh" "$@"
. "$(dirname "$0")/lib/windows.sh"
need_dropsend
mkdir Fotos

own_display
own_prefix keys
log_mark

# Many small photos in many folders, as in window_stop.sh: a batch of a few
# seconds whatever the disk.
python3 - <<'PY'
import os
for i in range(2000):
    d = os.path.join("Fotos", "d%03d" % (i // 10))
    os.makedirs(d, exist_ok=True)
    open(os.path.join(d, "f%d.jpg" % (i % 10)), "wb").write(
        b"\xff\xd8\xff\xfe\x00\x07gps%02d" % (i % 100) + b"\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00" +
        bytes([65 + i % 26]) * 20000 + b"\xff\xd9")
PY
bash "$here/scripts/make-sample.sh" urlaub.jpg >/dev/null

# The folder's batches wait before its 101st photo until they are stopped,
# so that the stop finds them at work however fast the machine is.
export BRISDAL_TEST_HOLD='d010/f0.jpg'
wine "$exe" "$(winpath "$dir/urlaub.jpg")" >out.txt 2>&1 &
pid=$!
wid=$(await_window "$title_re" 60) || { bad "no window"; exit 1; }
waitfor 30 test -e urlaub_clean.jpg || bad "start-up photo not cleaned"
sleep 1
xdotool windowfocus --sync "$wid" 2>/dev/null

# The box drawn around the control that has the focus, as "x0 y0 x1 y1",
# or "none".
focus() {
  import -window "$wid" now.png 2>/dev/null
  convert now.png -fuzz 8% -fill black +opaque '#2563EB' -fill white -opaque '#2563EB' mask.png 2>/dev/null
  if [ "$(convert mask.png -format '%[fx:round(mean*w*h)]' info: 2>/dev/null)" = 0 ]; then echo none; return; fi
  convert mask.png -trim -format '%[fx:page.x] %[fx:page.y] %[fx:page.x+w] %[fx:page.y+h]' info: 2>/dev/null
}
# The focus box holds the point x y and no other control's.
at() {
  local box
  box=$(focus)
  set -- $box "$@"
  [ "$1" != none ] && [ "$1" -le "$5" ] && [ "$5" -le "$3" ] && [ "$2" -le "$6" ] && [ "$6" -le "$4" ] &&
    [ $(($4 - $2)) -lt 240 ]
}
press() { xdotool key "$1"; sleep 0.4; }

# At 96 DPI: "Dateien wählen" and "Ordner wählen" at 242..280, the two check
# boxes at 290..316 and 332..358, the list from 395 down, the "Senden an"
# box at 652..678.
[ "$(focus)" = none ] || bad "a focus is shown before any key"
names=(files dir overwrite checkOnly list sendTo files)
points=("139 261" "381 261" "35 303" "35 345" "200 402" "35 665" "139 261")
for i in "${!names[@]}"; do
  press Tab
  waitfor 3 at ${points[$i]} || bad "Tab $((i + 1)) does not reach ${names[$i]}: focus at $(focus)"
done
press shift+Tab
waitfor 3 at 35 665 || bad "Shift+Tab does not go back to sendTo: focus at $(focus)"
# Space on a check box ticks it, Enter too.
press shift+Tab
press shift+Tab
press shift+Tab
waitfor 3 at 35 303 || bad "Shift+Tab does not reach overwrite: focus at $(focus)"
press space
waitfor 3 eval '[ "$(convert now.png -format "%[hex:p{29,297}]" info: | cut -c1-6)" = 1C1917 ] || { focus >/dev/null; false; }' ||
  bad "Space does not tick overwrite"
press Return
waitfor 3 eval '[ "$(convert now.png -format "%[hex:p{29,297}]" info: | cut -c1-6)" != 1C1917 ] || { focus >/dev/null; false; }' ||
  bad "Enter does not untick overwrite"

# The stop: the folder dropped, "Abbrechen" (under the progress bar, 195..219
# down, centred) clicked once the batch waits with its first 100 copies.
copies() { find Fotos -name '*_clean.jpg' | wc -l; }
wine "$dropsend" "$(winpath "$dir/Fotos")" >/dev/null || bad "dropsend"
waitfor 60 eval '[ "$(copies)" -ge 100 ]' || bad "the folder was not begun"
xdotool mousemove --window "$wid" 260 207 click 1
xdotool mousemove --window "$wid" 480 560
waitfor 60 eval 'run_log | grep >/dev/null "^batch stopped after"' || bad "no stop in the log"
stopped=$(run_log | grep -m1 '^batch stopped after' || true)
echo "$stopped"
# The summary counts what was told; each told result is a copy on disk.
done_=$(echo "$stopped" | sed -n 's/^batch stopped after \([0-9]*\) of \([0-9]*\).*/\1/p')
total=$(echo "$stopped" | sed -n 's/^batch stopped after \([0-9]*\) of \([0-9]*\).*/\2/p')
[ "$total" = 2000 ] || bad "stop: the batch did not know its 2,000 files: $stopped"
[ "$done_" = 100 ] || bad "stop: not stopped after the 100 photos before the hold: $stopped"
sleep 1
[ "$(copies)" = "$done_" ] || bad "stop: $(copies) copies on disk, the summary says $done_"
left=$(find Fotos -name '*.brisdal-tmp' | head -3)
[ -z "$left" ] || bad "stop: scratch files left: $left"
# The window can be used again: a second batch runs to its end.
bash "$here/scripts/make-sample.sh" danach.jpg >/dev/null
wine "$dropsend" "$(winpath "$dir/danach.jpg")" >/dev/null || bad "dropsend after the stop"
waitfor 30 test -e danach_clean.jpg || bad "after the stop no further batch runs"

# Esc stops a batch as the button does.
stops() { run_log | grep -c '^batch stopped after'; }
made() { find Fotos -name '*_clean*.jpg' | wc -l; }
before=$(made)
wine "$dropsend" "$(winpath "$dir/Fotos")" >/dev/null || bad "dropsend (Esc)"
waitfor 60 eval '[ "$(made)" -ge $((before + 2)) ]' || bad "Esc: the folder was not begun again"
xdotool windowfocus --sync "$wid" 2>/dev/null
press Escape
waitfor 60 eval '[ "$(stops)" -ge 2 ]' || bad "Esc: no stop in the log"
run_log | grep '^batch stopped after' | tail -1
sleep 1
left=$(find Fotos -name '*.brisdal-tmp' | head -3)
[ -z "$left" ] || bad "Esc: scratch files left: $left"

close_and_wait "$wid"
[ $fail -eq 0 ] && echo "window keys: ok"
exit $fail
