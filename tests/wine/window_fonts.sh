#!/usr/bin/env bash
# Names in other scripts in the result list under Wine: Roboto draws Latin,
# Greek and Cyrillic; Chinese and Arabic come from free fonts placed in the
# prefix's fonts folder under the names of the Windows fonts the window looks
# for; a letter no font has is a box. Read off screenshots: two names of the
# same letters in another order must draw differently (rows of "?" would be
# equal), with Direct3D 11, with OpenGL and at 144 DPI.
# Usage: window_fonts.sh <Brisdal.exe> <scratch-dir>
. "$(dirname "$0")/lib/preamble.sh" "$@"
. "$(dirname "$0")/lib/windows.sh"

own_display
# A prefix of its own: the fonts placed here must not change other tests.
own_prefix fonts

fonts="$WINEPREFIX/drive_c/windows/Fonts"
mkdir -p "$fonts"
wqy=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc
dejavu=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
for f in "$wqy" "$dejavu"; do [ -f "$f" ] || { echo "FAIL $f missing (scripts/setup.sh installs it)"; exit 1; }; done
cp "$wqy" "$fonts/msyh.ttc"
cp "$dejavu" "$fonts/segoeui.ttf"


# The list shows the names in UTF-8 byte order: Łódź, the two Cyrillic, the
# two Arabic, the two Chinese names, then the Egyptian hieroglyphs that
# neither font has.
mkdir -p "$dir/all" "$dir/few"
for n in 'Łódź' 'ЖУК' 'КУЖ' 'سلم' 'ملس' '京東' '東京' '𓀀𓀁'; do
  bash "$here/scripts/make-sample.sh" "$dir/all/$n.jpg" >/dev/null
done
for n in '京東' '東京' '𓀀𓀁'; do
  bash "$here/scripts/make-sample.sh" "$dir/few/$n.jpg" >/dev/null
done
[ "$(ls "$dir/all" | wc -l)/$(ls "$dir/few" | wc -l)" = 8/3 ] || { echo "FAIL sample photos not made"; exit 1; }

# Starts the window on a folder, sized w x h pixels, with extra environment;
# waits until every file has its copy and the list had time to draw. Sets
# pid and wid.
start() {
  local folder=$1 w=$2 h=$3
  shift 3
  log_mark
  rm -f "$folder"/*_clean.jpg
  local want
  want=$(ls "$folder" | wc -l)
  env "$@" wine "$exe" "$(winpath "$folder")" >"$dir/out.txt" 2>&1 &
  pid=$!
  wid=$(await_window "$title_re" 60)
  [ -n "$wid" ] || { bad "no window"; return 1; }
  for _ in $(seq 150); do
    [ "$(ls "$folder" | grep -c '_clean\.jpg$')" -ge "$want" ] && break
    sleep 0.2
  done
  # Tall enough for every line of the list.
  xdotool windowsize "$wid" "$w" "$h" 2>/dev/null
  sleep 2
  # The list followed the batch to its summary: back to its first line, and
  # the pointer into the margin, where no line shows its path.
  xdotool mousemove --window "$wid" 100 600 click --repeat 10 --delay 30 4
  xdotool mousemove --window "$wid" 5 5
  sleep 1
}
stop() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; pid=; sleep 1; }
shot() { import -window "$wid" "$1" 2>/dev/null; }

# The title rows of the list (dark grey, unlike the green details), each as
# its dark pixels relative to the row's top left, then checks:
#   differ A B  rows A and B (counted from 0) are drawn differently
#   box R       the first letter of row R is a box: a closed outline
rows() {
  /usr/bin/convert "$1" -crop "+0+$2" +repage ppm:- | python3 -c '
import sys
data = sys.stdin.buffer.read()
parts = data.split(None, 4)
w, h = int(parts[1]), int(parts[2])
px = parts[4]
def ink(x, y):
    i = 3 * (y * w + x)
    r, g, b = px[i], px[i + 1], px[i + 2]
    return max(r, g, b) < 0x70 and max(r, g, b) - min(r, g, b) < 0x20
# A row ends after a few blank pixel rows: marks apart from their letters
# (Arabic, accents, the gaps inside Chinese letters) stay with their row.
rows, cur, blank = [], None, 0
for y in range(h):
    xs = [x for x in range(w) if ink(x, y)]
    if xs:
        if cur is None: cur = {"top": y, "pts": []}
        cur["pts"] += [(x, y) for x in xs]
        blank = 0
    elif cur is not None:
        blank += 1
        if blank > 4:
            rows.append(cur); cur = None
if cur is not None: rows.append(cur)
def shape(r):
    x0 = min(p[0] for p in r["pts"])
    return frozenset((x - x0, y - r["top"]) for x, y in r["pts"])
def is_box(r):
    # The leftmost dark blob of the row, grown from its leftmost pixel.
    pts = set(r["pts"])
    start = min(pts)
    blob, todo = {start}, [start]
    while todo:
        x, y = todo.pop()
        for n in ((x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1), (x + 1, y + 1), (x - 1, y - 1), (x + 1, y - 1), (x - 1, y + 1)):
            if n in pts and n not in blob:
                blob.add(n); todo.append(n)
    xs = [p[0] for p in blob]; ys = [p[1] for p in blob]
    x0, x1, y0, y1 = min(xs), max(xs), min(ys), max(ys)
    if x1 - x0 < 4 or y1 - y0 < 6: return False
    edge = [(x, y0) for x in range(x0, x1 + 1)] + [(x, y1) for x in range(x0, x1 + 1)] + \
           [(x0, y) for y in range(y0, y1 + 1)] + [(x1, y) for y in range(y0, y1 + 1)]
    inside = [(x, y) for x in range(x0 + 2, x1 - 1) for y in range(y0 + 2, y1 - 1)]
    on_edge = sum(p in blob for p in edge) / len(edge)
    filled = sum(p in blob for p in inside) / max(1, len(inside))
    return on_edge > 0.9 and filled < 0.2
args = sys.argv[1:]
print("rows=%d" % len(rows))
i = 0
while i < len(args):
    if args[i] == "differ":
        a, b = int(args[i + 1]), int(args[i + 2]); i += 3
        if max(a, b) >= len(rows): print("row missing for differ %d %d" % (a, b)); continue
        print("differ %d %d %s" % (a, b, "yes" if shape(rows[a]) != shape(rows[b]) else "no"))
    elif args[i] == "box":
        r = int(args[i + 1]); i += 2
        if r >= len(rows): print("row missing for box %d" % r); continue
        print("box %d %s" % (r, "yes" if is_box(rows[r]) else "no"))
' "${@:3}"
}
# The list starts below the heading: 395 pixels down at 96 DPI.
expect() { grep -qxF -- "$2" <<<"$1" || bad "$3: wanted '$2' in: $(tr '\n' ' ' <<<"$1")"; }

# 1. Direct3D 11: every script of the list.
if start "$dir/all" 560 1010; then
  shot "$dir/all.png"
  out=$(rows "$dir/all.png" 395 differ 1 2 differ 3 4 differ 5 6 box 7)
  # The eight names, then the batch's summary and the footer's check box.
  n=$(sed -n 's/^rows=//p' <<<"$out")
  [ "${n:-0}" -ge 8 ] || bad "d3d11: $n rows, not the eight names"
  expect "$out" "differ 1 2 yes" "d3d11 Cyrillic"
  expect "$out" "differ 3 4 yes" "d3d11 Arabic"
  expect "$out" "differ 5 6 yes" "d3d11 Chinese"
  expect "$out" "box 7 yes" "d3d11 missing letters"
  run_log | grep >/dev/null '^fonts built .* segoeui\.ttf=[0-9]* msyh\.ttc=[0-9]*$' ||
    bad "d3d11: no atlas built with both fallback fonts: $(run_log | grep '^fonts built' | tr '\n' ' ')"
  # Frames without new letters leave the atlas alone.
  builds=$(run_log | grep -c '^fonts built')
  for i in $(seq 8); do xdotool mousemove --window "$wid" $((40 + i * 30)) $((420 + i * 50)); sleep 0.2; done
  sleep 1
  [ "$(run_log | grep -c '^fonts built')" = "$builds" ] || bad "d3d11: the atlas was built again without new letters"
  stop
fi

# 2. OpenGL: its font texture is made anew after each build too.
if start "$dir/few" 560 700 WINEDLLOVERRIDES='d3d11=d;mscoree,mshtml='; then
  shot "$dir/opengl.png"
  run_log | grep >/dev/null '^opengl ready' || bad "opengl: not drawn by OpenGL"
  out=$(rows "$dir/opengl.png" 395 differ 0 1 box 2)
  expect "$out" "differ 0 1 yes" "opengl Chinese"
  expect "$out" "box 2 yes" "opengl missing letters"
  stop
fi

# 3. 144 DPI: the atlas is built at the new size with the letters it held.
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
if start "$dir/few" 840 1010; then
  shot "$dir/dpi144.png"
  run_log | grep >/dev/null '^fonts built dpi=144 ' || bad "dpi: no atlas built at 144 DPI"
  out=$(rows "$dir/dpi144.png" 593 differ 0 1 box 2)
  expect "$out" "differ 0 1 yes" "dpi Chinese"
  expect "$out" "box 2 yes" "dpi missing letters"
  stop
fi
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1

if [ "$fail" = 0 ]; then echo "window_fonts: all checks passed"; fi
exit $fail
