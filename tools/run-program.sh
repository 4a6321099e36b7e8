#!/usr/bin/env bash
# Runs the desktop program: installs what is missing, builds the Winelib
# configuration and starts Quillon.exe under wine64 from its folder, beside
# the engine, the quarantine and crash-dump libraries and the shipped default
# rule folder (vdb/ and quillcore.ini). It shows on the current X display;
# without one it runs on a virtual display and leaves a screenshot of its
# window in build/quillon-screen.png every few seconds (quit with Ctrl-C).
# The log is build/win/dist/quillon.log. The program's Wine prefix has the
# drive C:, whose user folders (Documents, Desktop, ...) are the home
# folder, and Q:, the program's folder.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/tools/setup.sh"
bash "$here/tools/build.sh" win >/dev/null
# A prefix of the program's own, whose user folders are the home folder's.
export WINEPREFIX=${WINEPREFIX:-$here/build/wineprefix-program}
export QUILLON_HOME_FOLDERS=1
source "$here/tools/wine-env.sh"
wine_prefix_ready
# Without Z: (the Unix root) a full scan covers C:, whose user folders are
# the home folder's, and not /proc, /sys or /dev; the program itself runs
# from Q:, its own folder.
hide_unix_root
ln -sfn "$here/build/win/dist" "$WINEPREFIX/dosdevices/q:"
export WINEDLLPATH="$WINEDLLPATH:$here/build/win/dist"
virtual=
if [ -z "${DISPLAY:-}" ]; then
  virtual=1
  start_display
  trap 'stop_display' EXIT
  echo "no X display: Quillon runs on the virtual display $DISPLAY;" \
       "see build/quillon-screen.png" >&2
fi
cd "$here/build/win/dist"
if [ -z "$virtual" ]; then
  exec /usr/lib/wine/wine64 'Q:\Quillon.exe'
fi
/usr/lib/wine/wine64 'Q:\Quillon.exe' &
program=$!
while kill -0 "$program" 2>/dev/null; do
  sleep 5
  import -window root "$here/build/quillon-screen.png" 2>/dev/null || true
done
wait "$program" || true
