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
