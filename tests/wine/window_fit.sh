#!/usr/bin/env bash
# The window on a screen of 1920 x 1080 pixels at 144 DPI, where its size
# asked for (700 dp, 1,050 pixels and a title bar) is taller than the screen:
# its first size is clamped to the work area, so the whole window, footer and
# all, is on the screen; read off the window's geometry and a screenshot.
# Usage: window_fit.sh <Brisdal.exe> <scratch-dir>
. "$(dirname "$0")/lib/preamble.sh" "$@"
. "$(dirname "$0")/lib/windows.sh"

# A display of its own, 1080 pixels high, whatever display the caller has.
own_display 1920x1080
own_prefix fit
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
log_mark

wine "$exe" >out.txt 2>&1 &
pid=$!
wid=$(await_window "$title_re" 60) || { bad "no window"; exit 1; }
for _ in $(seq 300); do run_log | grep >/dev/null 'trace frame 2 present end' && break; sleep 0.1; done
sleep 1
# The client area: where it stands on the screen and how large it is.
eval "$(xdotool getwindowgeometry --shell "$wid")"
echo "client area ${WIDTH}x${HEIGHT} at $X,$Y on a 1920x1080 screen"
[ "$WIDTH" = 780 ] || bad "not 520 dp wide at 144 DPI: $WIDTH"
[ "$HEIGHT" -lt 1050 ] || bad "the height asked for was not clamped: $HEIGHT"
[ $((Y + HEIGHT)) -le 1080 ] || bad "the window runs off the screen: bottom at $((Y + HEIGHT))"
[ "$Y" -ge 0 ] && [ "$X" -ge 0 ] || bad "the window stands above or left of the screen: $X,$Y"
# The screen, where the footer must stand: the bottom margin in the
# window's background colour, the "Senden an" box in ink above it.
import -window root shot.png 2>/dev/null
px() { convert shot.png -format "%[hex:p{$1,$2}]" info: 2>/dev/null | cut -c1-6; }
bottom=$((Y + HEIGHT - 10))
[ "$(px $((X + 10)) $bottom)" = F6F4F1 ] || bad "no window margin at the bottom of the screen: #$(px $((X + 10)) $bottom)"
inked=$(convert shot.png -crop "40x60+$((X + 33))+$((Y + HEIGHT - 33 - 60))" +repage -fuzz 10% -fill black \
  +opaque '#1C1917' -fill white -opaque '#1C1917' -format '%[fx:round(mean*w*h)]' info:)
[ "$inked" -gt 20 ] || bad "the footer's check box is not on the screen"
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
pid=
[ $fail -eq 0 ] && echo "window fit: ok"
exit $fail
