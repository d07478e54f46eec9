#!/usr/bin/env bash
# The desktop window under Wine on a virtual X display: it opens with its
# title, paints the background colour exactly, writes the start-up facts and
# the renderer notes to the log, stops tracing after forty steps, idles without
# using the processor, and a normal close ends the process with exit code 0.
# Usage: window.sh <Brisdal.exe> <scratch-dir>
. "$(dirname "$0")/lib/preamble.sh" "$@"
. "$(dirname "$0")/lib/windows.sh"

own_display
# A prefix of its own: the log file and the processes are this test's alone,
# whatever else runs under Wine meanwhile.
own_prefix window
rm -f "$log" "$log.old"

# Starts the program with extra environment; sets pid and the log offset.
start_any() {
  log_mark
  env "$@" wine "$exe" >"$dir/out.txt" 2>&1 &
  pid=$!
}
# Starts the window with extra environment; sets pid, wid and the log offset.
start() {
  log_mark
  env "$@" wine "$exe" >"$dir/out.txt" 2>&1 &
  pid=$!
  wid=$(await_window "$title_re" 60)
  [ -n "$wid" ] || { bad "no window titled '$title'"; return 1; }
  for _ in $(seq 100); do
    run_log | grep >/dev/null 'trace frame 1 present end' && break
    sleep 0.2
  done
  sleep 1
}
# Closes the window as the user would (WM_CLOSE) and gives the exit code.
# Wine's server kills a process with SIGKILL when it has not gone a second
# after it asked to end, and on a loaded machine the teardown of its Unix
# side (X connections, the software renderer's threads) can take longer:
# seen once in CI as 137 after the log had recorded the end of the loop. That
# code, after that record, counts as the clean exit it is on Windows.
close() {
  close_window "$wid"
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  local rc=0
  wait "$pid" || rc=$?
  if [ "$rc" = 137 ] && run_log | grep >/dev/null -x 'event loop ended'; then
    echo "note: Wine killed the process after its loop had ended; taken as exit code 0"
    rc=0
  fi
  return "$rc"
}
# The colour of a pixel of the window, as #RRGGBB.
pixel() {
  import -window "$wid" "$dir/shot.png" 2>/dev/null
  /usr/bin/convert "$dir/shot.png" -format "%[hex:p{$1,$2}]" info: 2>/dev/null | cut -c1-6
}
# User and system time of a process, in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
has() { run_log | grep >/dev/null -xF -- "$1" || bad "$2: log lacks: $1"; }

# 1. Default start: Direct3D 11 with the software rasteriser first.
if start; then
  has "$title"' start os=windows arch=amd64 args=0 render=""' default
  has 'event loop starting' default
  run_log | grep >/dev/null '^d3d11 ' || bad "default: no d3d11 note"
  run_log | grep >/dev/null '^d3d11 ready driver=warp present=nonblocking$' ||
    run_log | grep >/dev/null '^d3d11 warp failed: ' || bad "default: the first d3d11 note does not name warp"
  for xy in "4 4" "300 8" "8 690"; do
    c=$(pixel $xy)
    [ "$c" = F6F4F1 ] || bad "default: pixel ($xy) is #$c, not #F6F4F1"
  done
  cp "$dir/shot.png" "$dir/direct3d.png" 2>/dev/null
  # Input makes frames; the trace still stops at forty lines.
  for i in $(seq 12); do xdotool mousemove --window "$wid" $((40 + i * 20)) $((300 + i * 7)); sleep 0.15; done
  sleep 1
  n=$(run_log | grep -c '^trace ')
  [ "$n" -le 40 ] || bad "default: $n trace lines"
  [ "$n" -eq 40 ] || bad "default: input should have filled the trace (got $n lines)"
  # Idle: no frames, no measurable processor time.
  sleep 1
  t0=$(cpu_ticks "$pid")
  sleep 3
  t1=$(cpu_ticks "$pid")
  [ "$((t1 - t0))" -le 5 ] || bad "idle window used $((t1 - t0)) clock ticks of processor time in 3 s"
  close
  rc=$?
  [ "$rc" = 0 ] || bad "default: exit code $rc after close"
  has 'window destroyed err=<none>' close
  has 'event loop ended' close
fi

# 2. BRISDAL_RENDER=gpu: hardware first.
if start BRISDAL_RENDER=' GPU '; then
  has "$title"' start os=windows arch=amd64 args=0 render=" GPU "' gpu
  first=$(run_log | grep -m1 '^d3d11 ')
  case "$first" in
    'd3d11 ready driver=hardware present=nonblocking' | 'd3d11 hardware failed: '*) ;;
    *) bad "gpu: first d3d11 note is '$first'" ;;
  esac
  close
  rc=$?
  [ "$rc" = 0 ] || bad "gpu: exit code $rc"
fi

# 3. No Direct3D 11 at all: both driver types fail, OpenGL draws the window.
if start WINEDLLOVERRIDES='d3d11=d;mscoree,mshtml='; then
  has 'd3d11 warp failed: D3D11CreateDevice: 0x8007007e' nod3d
  has 'opengl ready present=nonblocking' nod3d
  run_log | grep >/dev/null '^d3d11 hardware failed' && bad "nod3d: the second failure must not be noted"
  c=$(pixel 4 4)
  [ "$c" = F6F4F1 ] || bad "nod3d: pixel is #$c, not #F6F4F1"
  cp "$dir/shot.png" "$dir/opengl.png" 2>/dev/null
  close
  rc=$?
  [ "$rc" = 0 ] || bad "nod3d: exit code $rc"
fi

# 4. Neither Direct3D 11 nor OpenGL: the window ends with the error naming
# every back end tried, and the process with exit code 1.
if start_any WINEDLLOVERRIDES='d3d11,opengl32=d;mscoree,mshtml='; then
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  wait "$pid"
  rc=$?
  [ "$rc" = 1 ] || bad "nogpu: exit code $rc, not 1"
  want='NewContext: failed to create a GPU device, tried: NewContext: warp: D3D11CreateDevice: 0x8007007e; hardware: D3D11CreateDevice: 0x8007007e, opengl: opengl32.dll: 0x8007007e'
  has "window destroyed err=$want" nogpu
  has "event loop ended: $want" nogpu
fi

# 5. 144 DPI (150 %): the window's size in dp becomes 1.5 times as many pixels.
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
if start; then
  run_log | grep >/dev/null '^trace frame 1 size=780x' || bad "dpi: first frame is not 780 pixels wide: $(run_log | grep -m1 'frame 1 size')"
  c=$(pixel 6 6)
  [ "$c" = F6F4F1 ] || bad "dpi: pixel is #$c, not #F6F4F1"
  cp "$dir/shot.png" "$dir/dpi144.png" 2>/dev/null
  close
  rc=$?
  [ "$rc" = 0 ] || bad "dpi: exit code $rc"
fi
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1

if [ "$fail" = 0 ]; then echo "window: all checks passed"; fi
exit $fail
