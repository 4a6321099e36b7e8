#!/usr/bin/env bash
# Runs the desktop program: installs what is missing, builds the Winelib
# configuration and starts Quillon.exe under wine64 from its folder, beside
# the engine, the quarantine and crash-dump libraries and the shipped default
# rule folder (vdb/ and quillcore.ini). It shows on the current X display;
# without one it runs on a virtual display and leaves a screenshot of its
# window in build/quillon-screen.png every few seconds (quit with Ctrl-C).
# The program ends when the script does.
# The log is build/win/dist/quillon.log (paths in code page 936: the program
# runs in a Simplified Chinese locale). The program's Wine prefix has the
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
# In the program's Chinese locale (ANSI code page 936), as on the PCs it is
# made for.
program_locale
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
  echo "no X display: Quillon runs on the virtual display $DISPLAY;" \
       "see build/quillon-screen.png" >&2
fi
cd "$here/build/win/dist"
# By the program's own file: given its launcher, the Wine loader starts the
# program as another process and ends, and the script could not follow it.
/usr/lib/wine/wine64 'Q:\Quillon.exe.so' &
program=$!
nap=
# The program ends with this script, however the script ends (the program
# closed, Ctrl-C, a signal, an error), and the virtual display after it.
# Started in the background, it would otherwise outlive the script. On TERM
# (and Ctrl-C, which reaches it too) the program first finishes a document
# it is rewriting, which takes as long as the document needs: it is given
# QUILLON_STOP_WAIT seconds (default 300) before it is killed, and further
# signals to the script do not cut that short.
finish() {
  set +e
  trap '' INT TERM HUP
  [ -n "$nap" ] && kill "$nap" 2>/dev/null
  if kill -0 "$program" 2>/dev/null; then
    kill "$program" 2>/dev/null
    local waited=0
    while kill -0 "$program" 2>/dev/null && [ "$waited" -lt "$((${QUILLON_STOP_WAIT:-300} * 2))" ]; do
      [ "$waited" -eq 4 ] && echo "waiting for Quillon to end: it finishes the document it is fixing first" >&2
      sleep 0.5
      waited=$((waited + 1))
    done
    kill -9 "$program" 2>/dev/null
  fi
  wait "$program" 2>/dev/null
  [ -n "$virtual" ] && stop_display
  return 0
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
while kill -0 "$program" 2>/dev/null; do
  if [ -n "$virtual" ]; then
    import -window root "$here/build/quillon-screen.png" 2>/dev/null || true
  fi
  # In the background, so that a signal is taken at once.
  sleep 5 &
  nap=$!
  wait "$nap" || true
  nap=
done
status=0
wait "$program" || status=$?
exit "$status"
