# Sourced by the scripts that run Win32 code: a Wine prefix of the build's
# own (made fresh once), the folder of the engine DLL's code on WINEDLLPATH,
# and a virtual display.
here=${here:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
export WINEPREFIX=${WINEPREFIX:-$here/build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLPATH=$here/build/win/dlls
export WINELOADER=/usr/lib/wine/wine64
export PATH=/usr/lib/wine:$PATH
wine_prefix_ready() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 || true
    /usr/lib/wine/wineserver -w || true
  fi
}
# A walk of all drives must not cover the whole machine through Z: (the
# Unix root); only the tests of a full-drive walk use a prefix without it.
hide_unix_root() {
  rm -f "$WINEPREFIX/dosdevices/z:"
}
start_display() {
  if [ -z "${DISPLAY:-}" ]; then
    export DISPLAY=:$((90 + RANDOM % 100))
    Xvfb "$DISPLAY" -screen 0 1024x768x24 >/dev/null 2>&1 &
    XVFB_PID=$!
    sleep 1
  fi
}
stop_display() {
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true
}
