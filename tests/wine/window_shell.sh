#!/usr/bin/env bash
# The window as a part of Explorer, under Wine: its check box puts a shortcut
# to Brisdal into the user's "Senden an" folder and takes it out again; a
# second start while the window is open hands its photo to that window and
# ends; a double-click on a result line reaches the shell's call that shows
# the file in its folder; a moved exe renews the shortcut at its next start.
# Usage: window_shell.sh <Brisdal.exe> <scratch-dir>
. "$(dirname "$0")/lib/preamble.sh" "$@"
. "$(dirname "$0")/lib/windows.sh"

own_display
own_prefix shell
link="$profile/AppData/Roaming/Microsoft/Windows/SendTo/Brisdal.lnk"
rm -f "$link"
log_mark
px() { import -window "$wid" now.png 2>/dev/null; convert now.png -format "%[hex:p{$1,$2}]" info: 2>/dev/null | cut -c1-6; }
click() { xdotool mousemove --window "$wid" "$1" "$2" click "${3:-1}"; sleep 0.5; xdotool mousemove --window "$wid" 480 560; }

bash "$here/scripts/make-sample.sh" urlaub.jpg >/dev/null
wine "$exe" >out.txt 2>&1 &
pid=$!
wid=$(await_window "$title_re" 60) || { bad "no window"; exit 1; }
waitfor 30 eval 'run_log | grep >/dev/null "trace frame 2 present end"'
sleep 1

# 1. "Senden an": the box at the foot of the window (at 96 DPI its icon
# stands at 22..48 x 652..678). Ticking it puts the shortcut in place.
names() { python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); w = sys.argv[2]
sys.exit(0 if w.encode() in d or w.encode("utf-16-le") in d else 1)' "$link" "$1" 2>/dev/null; }
[ "$(px 29 659)" != 1C1917 ] || bad "send to: ticked before any click"
click 35 665
waitfor 10 test -f "$link" || bad "send to: no shortcut in the SendTo folder"
waitfor 5 eval '[ "$(px 29 659)" = 1C1917 ]' || bad "send to: the box is not ticked"
names Brisdal.exe || bad "send to: the shortcut does not name Brisdal.exe"

# 2. A second start with a photo: it ends at once, and the open window
# cleans the photo.
start=$SECONDS
timeout 60 wine "$exe" "$(winpath "$dir/urlaub.jpg")" >second.txt 2>&1
rc=$?
[ "$rc" = 0 ] || bad "second start: exit code $rc"
waitfor 30 test -e urlaub_clean.jpg || bad "second start: the open window did not clean the photo"
run_log | grep >/dev/null -x 'handed over 1 path(s)' || bad "second start: no hand-over in the log"
n=$(xdotool search --name "$title_re" 2>/dev/null | wc -l); [ "$n" = 1 ] || bad "second start: $n windows"
kill -0 "$pid" 2>/dev/null || bad "second start: the first window is gone"
echo "second start handed over and ended after $((SECONDS - start)) s"

# 3. A double-click on the photo's line (the list starts 395 pixels down)
# shows the written copy in Explorer.
waitfor 10 eval 'run_log | grep >/dev/null "^processing 1 path(s) on worker"'
sleep 1
xdotool mousemove --window "$wid" 120 402 click --repeat 2 --delay 60 1
waitfor 20 eval 'run_log | grep >/dev/null "^show in explorer \"urlaub_clean.jpg\" hr="' ||
  bad "double-click: the shell's call was not reached: $(run_log | grep explorer)"

close_and_wait "$wid"

# 4. The exe moved elsewhere: its next start renews the shortcut to point
# there; unticking the box takes the shortcut out again.
mkdir -p woanders && cp "$exe" woanders/Brisdal.exe
offset=$(stat -c %s "$log" 2>/dev/null || echo 0)
wine woanders/Brisdal.exe >out2.txt 2>&1 &
pid=$!
wid=$(await_window "$title_re" 60) || { bad "no window from the moved exe"; exit 1; }
waitfor 30 eval 'run_log | grep >/dev/null "trace frame 2 present end"'
sleep 1
run_log | grep >/dev/null '^send to: shortcut renewed for a moved program hr=00000000$' || bad "moved: the shortcut was not renewed"
names woanders || bad "moved: the shortcut does not lead to the moved exe"
[ "$(px 29 659)" = 1C1917 ] || bad "moved: the box does not show the shortcut"
click 35 665
waitfor 10 eval '! test -e "$link"' || bad "send to: the shortcut is still there after unticking"
waitfor 5 eval '[ "$(px 29 659)" != 1C1917 ]' || bad "send to: the box is still ticked"
close_and_wait "$wid"
[ $fail -eq 0 ] && echo "window shell: ok"
exit $fail
