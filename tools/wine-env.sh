# Sourced by the scripts that run Win32 code: a Wine prefix of the build's
# own (made fresh once), the folder of the engine DLL's code on WINEDLLPATH,
# and a virtual display.
here=${here:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
export WINEPREFIX=${WINEPREFIX:-$here/build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLPATH=$here/build/win/dlls
export WINELOADER=/usr/lib/wine/wine64
export PATH=/usr/lib/wine:$PATH
# The locale the program runs in, as on the Windows PCs it is made for:
# Simplified Chinese, so Wine's ANSI code page is 936 (the log's paths) and
# its own texts (message box buttons) are Chinese. tools/setup.sh makes it.
QUILLON_LOCALE=zh_CN.UTF-8
# The test programs that check what the program shows in that locale run
# in it (run_win32_test); the others keep the caller's.
LOCALE_TEST_APPS="quillon_test recycle_test"
program_locale() {
  export LANG=$QUILLON_LOCALE LC_ALL=$QUILLON_LOCALE
  unset LANGUAGE
}
wine_prefix_ready() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    /usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1 || true
    /usr/lib/wine/wineserver -w || true
  fi
  wine_fonts
  [ -n "${QUILLON_HOME_FOLDERS:-}" ] || isolate_user_folders
  if ! grep -q 'Fonts\\\\Replacements' "$WINEPREFIX/user.reg" 2>/dev/null; then
    wine_test_settings
    return
  fi
  local app
  for app in $UNMANAGED_TEST_APPS; do
    if ! grep -q "$app\\\\\\\\X11 Driver" "$WINEPREFIX/user.reg" 2>/dev/null; then
      wine_test_settings
      return
    fi
  done
}
# Settings of the prefix the tests run in:
# - the program's Chinese default faces (SimSun, Microsoft YaHei, under both
#   names) are not installed under Wine; they are drawn with WenQuanYi
#   Micro Hei;
# - Xvfb has no window manager, so the windows of the test programs that
#   show windows are left unmanaged: hiding a managed window waits two
#   seconds for a manager that never answers.
# regedit reads a version 5 file as UTF-16.
UNMANAGED_TEST_APPS="skinwin_test.exe widgets_test.exe recycle_test.exe recycle.exe quillon_test.exe"
wine_test_settings() {
  local reg="$WINEPREFIX/test-settings.reg"
  {
    printf '%s\r\n' 'Windows Registry Editor Version 5.00' '' \
      '[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]' \
      '"SimSun"="WenQuanYi Micro Hei"' '"宋体"="WenQuanYi Micro Hei"' \
      '"Microsoft YaHei"="WenQuanYi Micro Hei"' '"微软雅黑"="WenQuanYi Micro Hei"' ''
    local app
    for app in $UNMANAGED_TEST_APPS; do
      printf '%s\r\n' "[HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\$app\\X11 Driver]" '"Managed"="N"' ''
    done
  } | iconv -f UTF-8 -t UTF-16LE >"$reg.body"
  { printf '\xff\xfe'; cat "$reg.body"; } >"$reg"
  rm -f "$reg.body"
  /usr/lib/wine/wine64 regedit /S "$reg" >/dev/null 2>&1 || true
  /usr/lib/wine/wineserver -w || true
}
# Debian's Wine does not look for its own fonts (package fonts-wine) where
# that package puts them: without Marlett, the captions and frame controls
# that Wine draws show "0 1 r" for their buttons. The prefix's fonts folder,
# where Wine does look, gets it.
wine_fonts() {
  local fonts=$WINEPREFIX/drive_c/windows/Fonts
  if [ ! -f "$fonts/marlett.ttf" ] && [ -f /usr/share/wine/fonts/marlett.ttf ]; then
    mkdir -p "$fonts"
    cp /usr/share/wine/fonts/marlett.ttf "$fonts/"
  fi
}
# A fresh prefix links the user's folders (Desktop, Documents, Templates, ...)
# to the Unix home folder; the tests' walks of C: stay inside the prefix, so
# there they become folders of its own. The program's prefix keeps them.
isolate_user_folders() {
  local link
  find "$WINEPREFIX/drive_c/users" -type l 2>/dev/null | while read -r link; do
    rm -f "$link" && mkdir -p "$link"
  done
}
# A walk of all drives must not cover the whole machine through Z: (the
# Unix root, with /proc, /sys and /dev): the program's prefix and the tests
# of a full-drive walk go without it.
hide_unix_root() {
  rm -f "$WINEPREFIX/dosdevices/z:"
}
# A display of its own: Xvfb takes the first free number (-displayfd), so
# that displays of runs side by side never meet.
start_display() {
  if [ -z "${DISPLAY:-}" ]; then
    local number
    number=$(mktemp)
    Xvfb -displayfd 3 -screen 0 1024x768x24 3>"$number" >/dev/null 2>&1 &
    XVFB_PID=$!
    local i
    for i in $(seq 1 100); do
      [ -s "$number" ] && break
      sleep 0.1
    done
    export DISPLAY=:$(head -n 1 "$number")
    rm -f "$number"
  fi
}
stop_display() {
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true
}
# A copy of the prepared prefix at $1. Wine's own DLLs (system32, syswow64,
# winsxs: hundreds of MB that nothing writes) are hard links; the registry,
# the user folders, the temporary folders and the rest are copies.
copy_prefix() {
  local to=$1 system
  rm -rf "$to"
  cp -al "$WINEPREFIX" "$to"
  system=$to/drive_c/windows
  find "$to" -type f -links +1 ! -path "$system/system32/*" ! -path "$system/syswow64/*" \
      ! -path "$system/winsxs/*" -print0 |
    while IFS= read -r -d '' f; do
      cp -p "$f" "$f.copy" && mv -f "$f.copy" "$f"
    done
}
# run_win32_test PROGRAM [ARGS...]: runs one Win32 test program as its own
# world: a copy of the prepared prefix (its own registry, user folders,
# quarantine, crash dumps and wineserver) and a display of its own, so that
# test programs run side by side without meeting in a file or on a screen.
# The copy goes when the program ends. A program still running after
# QUILLON_TEST_TIMEOUT seconds (default 1200) is ended and fails.
run_win32_test() {
  local program=$1
  shift
  local name
  name=$(basename "$program" .exe.so)
  local prefix=$WINEPREFIX-$name
  copy_prefix "$prefix"
  local rc=0
  (
    export WINEPREFIX=$prefix
    unset DISPLAY XVFB_PID
    case " $LOCALE_TEST_APPS " in *" $name "*) program_locale ;; esac
    start_display
    set +e
    # A program that hangs fails with its output instead of holding up the
    # run until CI gives up on it.
    timeout -k 10 "${QUILLON_TEST_TIMEOUT:-1200}" /usr/lib/wine/wine64 "$program" "$@"
    rc=$?
    [ $rc -eq 124 ] && echo "$name ended: still running after ${QUILLON_TEST_TIMEOUT:-1200}s"
    /usr/lib/wine/wineserver -k 2>/dev/null
    stop_display
    exit $rc
  ) || rc=$?
  rm -rf "$prefix"
  return $rc
}
