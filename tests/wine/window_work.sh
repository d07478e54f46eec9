#!/usr/bin/env bash
# The desktop window at work under Wine: start-up paths, files and a folder
# dropped from another program, the busy state with its progress bar and the
# lines that come in while a large folder is cleaned, the two options driven
# by clicks, the native file and folder dialogs, and the colours of the result
# lines, read off screenshots of the window.
# Usage: window_work.sh <Brisdal.exe> <scratch-dir>
# Screenshots are kept in the scratch dir, or in $BRISDAL_SHOTS when set.
. "$(dirname "$0")/lib/preamble.sh" "$@"
. "$(dirname "$0")/lib/windows.sh"
need_dropsend
shots=${BRISDAL_SHOTS:-$dir}
mkdir -p "$shots"

own_display

log="$WINEPREFIX/drive_c/users/${USER:-$(id -un)}/AppData/Local/Brisdal/log.txt"

# --- the window and its pixels ----------------------------------------------
# Positions below are the layout's at 96 DPI, relative to the client area:
# 22 margin; header 26+4+14; gap 16; drop zone 148 (82..230); gap 12; buttons
# 38 (242..280); gap 10; first check box 26 (290..316); hint 12+4; second
# check box 26 (332..358); gap 16; heading 13 (374..387); gap 8; list from
# 395 down to 624; gap 10; footer 12 (634..646), gap 6 and the "Senden an"
# check box 26 (652..678). In the drop zone the two text
# lines stand at 138..154 and 160..173, the progress bar below them at
# 183..187, 280 wide and centred (120..400).
ink=1C1917; muted=78716C; ok=3F6212; warn=9A3412; bg=F6F4F1
wid=
start() {
  : >"$dir/app.out"
  logstart=$( [ -f "$log" ] && stat -c %s "$log" || echo 0)
  wine "$exe" "$@" >"$dir/app.out" 2>&1 &
  pid=$!
  wid=$(await_window "$title_re" 30) || { bad "no window"; return 1; }
  # The pointer off every control, wherever the last test left it.
  xdotool mousemove --window "$wid" 480 690
  waitfor 30 drawn || bad "window never drawn (corner is $(px 5 5))"
}
# Drawn once the margin shows the background and the title stands on it.
drawn() { shot "$dir/now.png" && [ "$(px 5 5)" = $bg ] && [ "$(colours 200 26 22 22)" = ink ]; }
stop() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; pid=; sleep 1; }
# The log since the start of this run; a log moved aside meanwhile (rotation)
# is read on from the old generation.
newlog() {
  local size
  size=$(stat -c %s "$log" 2>/dev/null || echo 0)
  {
    if [ "$size" -lt "$logstart" ]; then
      tail -c +$((logstart + 1)) "$log.old" 2>/dev/null
      cat "$log" 2>/dev/null
    else
      tail -c +$((logstart + 1)) "$log" 2>/dev/null
    fi
  } | cut -c21-
}
shot() { import -window "$wid" "$1" 2>/dev/null; }
px() { /usr/bin/convert "${3:-$dir/now.png}" -format "%[hex:p{$1,$2}]" info: 2>/dev/null | cut -c1-6; }
# Clicks, then parks the pointer on the footer so no hover shade remains.
click() {
  xdotool mousemove --window "$wid" "$1" "$2" click 1
  sleep 0.3
  xdotool mousemove --window "$wid" 480 690
  sleep 0.7
}
inlog() { newlog | grep >/dev/null -- "$1"; }
keep() { cp "$dir/now.png" "$shots/$1"; }
# Pixels within a few units of a colour in a region (w h x y colour).
count() {
  /usr/bin/convert "$dir/now.png" -crop "$1x$2+$3+$4" +repage -fuzz 6% -fill black +opaque "#$5" \
    -fill white -opaque "#$5" -format '%[fx:round(mean*w*h)]' info:
}
# The text lines of a region (w h x y), top to bottom, each named by the
# palette colour nearest to its darkest pixel: ink, muted, ok or warn.
colours() {
  /usr/bin/convert "$dir/now.png" -crop "$1x$2+$3+$4" +repage ppm:- | python3 -c '
import sys
data = sys.stdin.buffer.read()
parts = data.split(None, 4)
w, h = int(parts[1]), int(parts[2])
px = parts[4]
pal = {"ink": (0x1C, 0x19, 0x17), "muted": (0x78, 0x71, 0x6C), "ok": (0x3F, 0x62, 0x12), "warn": (0x9A, 0x34, 0x12)}
rows = []
for y in range(h):
    best = None
    for x in range(w):
        i = 3 * (y * w + x)
        p = px[i], px[i + 1], px[i + 2]
        if best is None or sum(p) < sum(best): best = p
    rows.append(best if sum(best) < 520 else None)
out, group = [], None
for r in rows + [None]:
    if r is not None:
        group = r if group is None or sum(r) < sum(group) else group
    elif group is not None:
        out.append(min(pal, key=lambda k: sum((a - b) ** 2 for a, b in zip(pal[k], group))))
        group = None
print(" ".join(out))
'
}
listColours() { colours 476 229 22 395; }
hint() { colours 444 13 54 316; }
# The detail colours in order: every second group after a title (ink).
details() { listColours | tr ' ' '\n' | awk 'prev=="ink" && $0!="ink" {print} {prev=$0}' | tr '\n' ' ' | sed 's/ $//'; }
check() { if [ "$2" != "$3" ]; then bad "$1"; echo "  want: $3"; echo "  got:  $2"; fi; }

# --- files -------------------------------------------------------------------
sample() { bash "$here/scripts/make-sample.sh" "$1" >/dev/null; }
mkdir -p "in/Fotos Ä" in/viele
sample in/urlaub.jpg
sample "in/Größe.jpg"
sample "in/Fotos Ä/in ordner.jpg"
sample in/Prüfung.jpg
sample in/auswahl.jpg
/usr/bin/convert -size 40x30 xc:'#cc3333' -set comment 'Notiz im Bild' in/bild.png
head -c 300 /dev/zero >in/kaputt.jpg
echo hallo >in/notiz.txt
# Folders big enough that the busy state lasts several screenshots even where
# a flush costs nothing: 200 small photos are cleaned in a quarter second
# there, 2,000 take a few seconds (Wine looks names up by scanning the folder).
many=2000
mkdir -p in/strom
python3 - "$many" <<'PY'
import shutil, sys
n = int(sys.argv[1])
for d in ("in/viele", "in/strom"):
    for i in range(1, n + 1):
        shutil.copyfile("in/urlaub.jpg", f"{d}/bild{i:04d}.jpg")
PY

# The large folders wait half-way, before bild1000.jpg, until the test has
# seen them at work (the busy state, the bar filling, lines coming in), so
# that a fast machine cannot finish them between two screenshots.
export BRISDAL_TEST_HOLD='viele\bild1000.jpg' BRISDAL_TEST_RELEASE="$(winpath "$dir/frei-viele")"

# --- 1: idle window, the options by click, drops ------------------------------
start || exit 1
# Under load the first frames can come before the whole layout is on screen.
waitfor 15 eval 'shot "$dir/now.png" && [ "$(px 40 261)" = $ink ]'
shot "$dir/now.png"; keep window_idle.png
check "idle: primary button enabled" "$(px 40 261)" $ink
check "idle: check box outline" "$(px 26 303)" $ink
check "idle: empty list text in the muted colour" "$(listColours)" "muted"
check "idle: copy hint muted" "$(hint)" muted

click 35 303   # "Originale überschreiben"
shot "$dir/now.png"; keep window_overwrite.png
check "overwrite ticked" "$(px 29 297)" $ink
check "overwrite: warning hint" "$(hint)" warn
click 35 345   # "Nur prüfen, nichts ändern"
shot "$dir/now.png"; keep window_checkonly.png
check "check-only unticks overwrite" "$(px 29 297)" $bg
check "check-only ticked" "$(px 29 339)" $ink
check "check-only: copy hint back" "$(hint)" muted

wine "$dropsend" "$(winpath "$dir/in/Prüfung.jpg")" >/dev/null || bad "dropsend (check only)"
waitfor 20 inlog "processing 1 path(s) on worker" || bad "check-only drop not processed"
sleep 2
[ -e "in/Prüfung_clean.jpg" ] && bad "check only wrote a copy"
click 35 345   # both unticked again

wine "$dropsend" "$(winpath "$dir/in/Größe.jpg")" "$(winpath "$dir/in/bild.png")" "$(winpath "$dir/in/Fotos Ä")" \
  "$(winpath "$dir/in/kaputt.jpg")" "$(winpath "$dir/in/notiz.txt")" >/dev/null || bad "dropsend"
waitfor 30 test -e "in/Fotos Ä/in ordner_clean.jpg" || bad "dropped folder not cleaned"
for f in "in/Größe_clean.jpg" in/bild_clean.png; do [ -e "$f" ] || bad "no $f"; done
waitfor 10 inlog "processing 5 path(s) on worker" || bad "no batch of five in the log"
sleep 1
shot "$dir/now.png"; keep window_filled.png
# The list followed the batch to its end: the last cleaned files (ok), the
# broken JPEG (warn) and the batch's summary, which names the log (muted).
check "detail colours" "$(details)" "ok ok warn muted"
# Scrolled to the top: geprüft (info) and its batch's summary without a
# detail, then the unsupported text file (warn) and the cleaned files (ok).
xdotool mousemove --window "$wid" 250 500 click --repeat 12 --delay 50 4
xdotool mousemove --window "$wid" 480 690
sleep 1
shot "$dir/now.png"; keep window_filled_scrolled.png
check "scrolled to the first lines" "$(details | cut -d' ' -f1-3)" "muted warn ok"
xdotool mousemove --window "$wid" 250 500 click --repeat 12 --delay 50 5
xdotool mousemove --window "$wid" 480 690
sleep 1
check "after the batch: buttons enabled" "$(px 40 261)" $ink

# --- 2: busy while a large folder is cleaned -----------------------------------
idleZone=$(/usr/bin/convert "$dir/now.png" -crop 476x30+22+170 +repage -format '%#' info:)
wine "$dropsend" "$(winpath "$dir/in/viele")" >/dev/null || bad "dropsend (folder)"
busy=0
for _ in $(seq 100); do
  shot "$dir/now.png"
  if [ "$(px 40 261)" != $ink ]; then busy=1; break; fi
  [ -e in/viele/bild${many}_clean.jpg ] && break
  sleep 0.05
done
touch "$dir/frei-viele"
if [ $busy = 1 ]; then
  keep window_busy.png
  [ "$(/usr/bin/convert "$dir/now.png" -crop 476x30+22+170 +repage -format '%#' info:)" != "$idleZone" ] ||
    bad "busy: the drop zone still shows the idle line"
  # "Ergebnis" ends near x=80; the busy heading runs on.
  [ "$(count 300 13 100 374 $muted)" -gt 10 ] || bad "busy: heading without the waiting note"
  [ "$(px 26 303)" != $ink ] || bad "busy: check boxes not drawn disabled"
else
  bad "never saw the busy state"
fi
waitfor 180 test -e in/viele/bild${many}_clean.jpg || bad "large folder not finished"
sleep 2
shot "$dir/now.png"; keep window_after_busy.png
check "after busy: buttons enabled" "$(px 40 261)" $ink

# --- 3: the dialogs ------------------------------------------------------------
before=$(/usr/bin/convert "$dir/now.png" -crop 476x229+22+395 +repage -format '%#' info:)
click 140 261   # "Dateien wählen"
dlg=$(await_window '^Bilder wählen$' 20) || bad "no file dialog"
if [ -n "$dlg" ]; then
  import -window root "$shots/dialog_files.png" 2>/dev/null
  xdotool windowfocus --sync "$dlg" 2>/dev/null
  xdotool type --delay 20 "$(winpath "$dir/in/auswahl.jpg")"
  xdotool key Return
  waitfor 20 test -e in/auswahl_clean.jpg || bad "file chosen in the dialog not cleaned"
fi
click 380 261   # "Ordner wählen"
dlg=$(await_window '^Ordner wählen$' 20) || bad "no folder dialog"
if [ -n "$dlg" ]; then
  import -window root "$shots/dialog_folder.png" 2>/dev/null
  xdotool windowfocus --sync "$dlg" 2>/dev/null
  xdotool key Escape
  waitfor 10 sh -c "! xdotool search --name '^Ordner wählen$' >/dev/null" || bad "folder dialog not cancelled"
fi
sleep 1
shot "$dir/now.png"
lines=$(newlog | grep -c "processing 1 path(s) on worker")
check "one batch from the file dialog, none from the cancelled one" "$lines" 3
stop

# --- 4: start-up paths -----------------------------------------------------------
start "$(winpath "$dir/in/urlaub.jpg")"
waitfor 30 test -e in/urlaub_clean.jpg || bad "start-up path not cleaned"
waitfor 10 inlog "processing 1 path(s) on worker" || bad "start-up batch not in the log"
newlog | grep >/dev/null "startup queue 1 path(s)" || bad "no start-up line"
newlog | grep >/dev/null "^drop hook installed hwnd=" || bad "drop hook not installed"
newlog | grep >/dev/null "^display monitors=[0-9]* systemDPI=[0-9]*$" || bad "no display line"
if exiftool -s -s -s -GPSLatitude in/urlaub_clean.jpg | grep >/dev/null .; then bad "GPS left in the copy"; fi
startupLine() { shot "$dir/now.png" && [ "$(details)" = ok ]; }
waitfor 15 startupLine
keep window_startup.png
check "start-up result line" "$(details)" "ok"
stop

# --- 5: a large folder in a fresh window: lines and progress while it runs ------
export BRISDAL_TEST_HOLD='strom\bild1000.jpg' BRISDAL_TEST_RELEASE="$(winpath "$dir/frei-strom")"
start || exit 1
waitfor 15 eval 'shot "$dir/now.png" && [ "$(px 40 261)" = $ink ]'
# The bar's rows, inside the drop zone's outline.
bar() { count 460 8 30 181 "$1"; }
check "idle: no progress bar" "$(bar $ink) $(bar D6D3D1)" "0 0"
wine "$dropsend" "$(winpath "$dir/in/strom")" >/dev/null || bad "dropsend (large folder)"
sawBar=0 sawLines=0
for _ in $(seq 600); do
  shot "$dir/now.png"
  if [ "$(px 40 261)" != $ink ]; then
    # Busy: the track shows; once results are in, part of it is filled.
    if [ "$(bar D6D3D1)" -gt 100 ] && [ "$(bar $ink)" -gt 20 ]; then sawBar=1; keep window_progress.png; fi
    # Lines of this batch in the list before it has ended.
    if details | grep >/dev/null ok; then sawLines=1; fi
    [ $sawBar = 1 ] && [ $sawLines = 1 ] && break
  elif [ -e in/strom/bild${many}_clean.jpg ]; then
    break
  fi
  sleep 0.1
done
touch "$dir/frei-strom"
[ $sawBar = 1 ] || bad "busy: no progress bar filling in the drop zone"
[ $sawLines = 1 ] || bad "busy: no result line before the batch ended"
waitfor 180 test -e in/strom/bild${many}_clean.jpg || bad "large folder in the fresh window not finished"
waitfor 30 eval 'shot "$dir/now.png" && [ "$(px 40 261)" = $ink ]' || bad "never idle again"
sleep 1
shot "$dir/now.png"; keep window_after_progress.png
check "finished: every file has its copy" "$(ls in/strom | grep -c '_clean\.jpg$')" $many
check "finished: the bar is gone" "$(bar $ink) $(bar D6D3D1)" "0 0"
check "finished: the list shows the batch" "$(details | tr ' ' '\n' | sort -u | tr '\n' ' ')" "ok "
stop

if [ $fail = 0 ]; then echo "window_work: ok"; fi
exit $fail
