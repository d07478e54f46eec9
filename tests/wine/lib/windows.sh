# Sourced by the window tests after the preamble: a display, a prefix and
# the program's log in it, and finding and closing the program's window.

# The window's title: the name and the build's version, which the test run
# passes in; by hand, read from the project file.
title=${BRISDAL_TITLE:-Brisdal $(sed -n 's/^project(Brisdal VERSION \([0-9.]*\).*/\1/p' \
  "$(dirname "${BASH_SOURCE[0]}")/../../../CMakeLists.txt")}
title_re="^${title//./\\.}\$"

# Starts a virtual display on a free number when there is none, and exports
# it; sets xvfb to its process (empty when a display was there already) for
# the caller to end. Given a size (1920x1080), it starts a display of that
# size whatever display there is.
xvfb=
own_display() {
  local size=${1:-}
  [ -n "$size" ] || [ -z "${DISPLAY:-}" ] || return 0
  local n
  for n in $(seq 91 140); do
    [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] || break
  done
  Xvfb :$n -screen 0 "${size:-1280x1024}x24" -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  export DISPLAY=:$n
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
}

# The program the test started (pid) and the display are ended when the test
# ends, however it ends.
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
}
trap cleanup EXIT

# Takes the Wine prefix named $1 for this test alone: $BRISDAL_<NAME>_PREFIX
# when set, else ~/.wine-brisdal-<name>, made when missing. Sets profile (the
# user's folder in it) and log (the program's log file there).
own_prefix() {
  local var=BRISDAL_${1^^}_PREFIX
  export WINEPREFIX=${!var:-$HOME/.wine-brisdal-$1}
  [ -d "$WINEPREFIX" ] || { wineboot -i >/dev/null 2>&1; }
  profile="$WINEPREFIX/drive_c/users/$(whoami)"
  log="$profile/AppData/Local/Brisdal/log.txt"
}

# Marks where the log stands now (offset), so that run_log gives what the
# program writes from here on, without time stamps.
log_mark() {
  mkdir -p "$(dirname "$log")"
  offset=$(stat -c %s "$log" 2>/dev/null || echo 0)
}
run_log() { tail -c +$((offset + 1)) "$log" 2>/dev/null | cut -c21-; }

# The helper that drops files onto the window as another program does, built
# beside the program.
dropsend=$(dirname "$exe")/tests/dropsend.exe
need_dropsend() { [ -f "$dropsend" ] || { echo "FAIL dropsend.exe not built beside $exe"; exit 1; }; }

# A path as Wine names it (drive Z: is the root).
winpath() { printf 'Z:%s' "$(printf %s "$1" | tr / '\\')"; }
# Waits up to $1 seconds for the command after it to succeed.
waitfor() {
  local t=$1; shift
  for _ in $(seq $((t * 10))); do "$@" && return 0; sleep 0.1; done
  return 1
}

# Prints the id of the first window whose title matches $1, waiting up to
# $2 seconds for it to appear. xdotool ends on any X error, and a window
# that Wine destroys while the search walks the tree is one, so each look
# is a fresh search rather than one long "--sync" wait.
await_window() {
  local id= tries=$(($2 * 5))
  while [ "$tries" -gt 0 ]; do
    id=$(xdotool search --name "$1" 2>/dev/null | head -1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.2
    tries=$((tries - 1))
  done
  return 1
}

# Asks window $1 to close the way a window manager's close button does
# (WM_DELETE_WINDOW, which Wine turns into WM_CLOSE).
close_window() {
  python3 - "$1" <<'PY'
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]
d = x.XOpenDisplay(None)
ev = ClientMessage()
ev.type = 33  # ClientMessage
ev.window = int(sys.argv[1])
ev.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
ev.format = 32
ev.data[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
ev.data[1] = 0  # CurrentTime
x.XSendEvent(d, ev.window, 0, 0, ctypes.byref(ev))
x.XFlush(d)
x.XCloseDisplay(d)
PY
}

# Closes window $1 as close_window does and waits up to ten seconds for the
# program (pid) to end.
close_and_wait() {
  close_window "$1"
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  wait "$pid" 2>/dev/null
  pid=
}
