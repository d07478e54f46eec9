#!/usr/bin/env bash
# Runs a Windows program under Wine for the tests: quiet, with the project's own
# prefix, and through a pseudo-terminal so that console output of a
# GUI-subsystem program reaches us. The exit code is the program's.
set -u
export WINEDEBUG=${WINEDEBUG:--all}
export WINEPREFIX=${WINEPREFIX:-$HOME/.wine-brisdal}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [ ! -d "$WINEPREFIX" ]; then
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w 2>/dev/null || true
fi
exec wine "$@"
