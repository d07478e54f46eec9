#!/usr/bin/env bash
# The window closed while it cleans a folder of large photos: the batch
# stops, its scratch files are removed before the process ends, every photo
# is as it was and every copy written is whole and cleaned, and the process
# ends with exit code 0.
# Usage: window_stop.sh <Brisdal.exe> <scratch-dir>
. "$(dirname "$0")/lib/preamble.sh" "$@"
. "$(dirname "$0")/lib/windows.sh"
need_dropsend
mkdir Fotos

own_display
# A prefix of its own: no Wine process of another test, started without a
# display, can hold this one's desktop.
own_prefix stop

# Many small photos in many folders: a batch of a few seconds whatever the
# disk. Each is SOI, a comment the cleaner removes, a scan, EOI. "make"
# writes them; "check" checks that every photo is as it was, every copy is
# the photo cleaned, and nothing else is there.
folders=${FOLDERS:-200}
n=$((folders * 10))
photos() {
  python3 - "$1" Fotos "$folders" <<'PY'
import os, sys
what, top, folders = sys.argv[1], sys.argv[2], int(sys.argv[3])
def photo(i, clean=False):
    comment = b"" if clean else b"\xff\xfe\x00\x07gps%02d" % (i % 100)
    return (b"\xff\xd8" + comment + b"\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00" +
            bytes([65 + i % 26]) * 20000 + b"\xff\xd9")
expected = set()
for i in range(folders * 10):
    name = os.path.join(top, "d%03d" % (i // 10), "f%d" % (i % 10))
    expected.add(name + ".jpg")
    if what == "make":
        os.makedirs(os.path.dirname(name), exist_ok=True)
        open(name + ".jpg", "wb").write(photo(i))
        continue
    if open(name + ".jpg", "rb").read() != photo(i):
        print("FAIL %s.jpg changed" % name)
    if os.path.exists(name + "_clean.jpg"):
        expected.add(name + "_clean.jpg")
        if open(name + "_clean.jpg", "rb").read() != photo(i, True):
            print("FAIL %s_clean.jpg is not whole" % name)
if what == "check":
    found = {os.path.join(d, f) for d, _, fs in os.walk(top) for f in fs}
    for extra in sorted(found - expected)[:5]:
        print("FAIL left: %s" % extra)
PY
}
photos make
copies() { find Fotos -name '*_clean.jpg' | wc -l; }

# The folder is dropped onto the open window (from another program), and
# the window is closed once the first copies stand. The batch waits before
# the 51st photo until it is stopped, so the close always finds it at work,
# however fast or loaded the machine.
log_mark
BRISDAL_TEST_HOLD='d005\f0.jpg' wine "$exe" >out.txt 2>&1 &
pid=$!
wid=$(await_window "$title_re" 60)
[ -n "$wid" ] || { bad "no window titled '$title'"; exit 1; }
for _ in $(seq 300); do run_log | grep >/dev/null 'trace frame 1 present end' && break; sleep 0.1; done
wine "$dropsend" "Z:$(printf %s "$dir/Fotos" | tr / '\\')" >/dev/null || bad "dropsend"
for _ in $(seq 6000); do [ "$(copies)" -ge 2 ] && break; sleep 0.02; done
close_window "$wid"
for _ in $(seq 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
rc=0
wait "$pid" || rc=$?
pid=
# Wine's server kills a process that has not gone a second after it asked
# to end (see window.sh): after the loop's end that counts as the clean exit.
if [ "$rc" = 137 ] && run_log | grep >/dev/null -x 'event loop ended'; then rc=0; fi
[ "$rc" = 0 ] || bad "exit code $rc after the close"
run_log | grep >/dev/null '^batch still running' && bad "the batch did not end in time: $(run_log | grep '^batch still')"

made=$(copies)
[ "$made" -ge 2 ] && [ "$made" -le 50 ] || bad "$made copies: the close came before the first copies or past the held photo"
problems=$(photos check)
[ -z "$problems" ] || { echo "$problems"; fail=1; }
echo "window closed after $made of $n copies"
[ $fail -eq 0 ] && echo "window stop: ok"
exit $fail
