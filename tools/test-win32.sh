#!/usr/bin/env bash
# Runs the Win32 test programs of the Winelib build (build/win/dist, built
# by `tools/build.sh win`) under wine64, all at once, each in a copy of the
# prepared Wine prefix and on an Xvfb display of its own (run_win32_test in
# tools/wine-env.sh). Names pick programs (`tools/test-win32.sh
# quillon_test`); otherwise every *_test program runs. Prints one line per
# program, the whole output of each that fails, and fails if any does; each
# program's output is also in build/logs/win32-<name>.log.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
source tools/wine-env.sh
wine_prefix_ready
logs=$here/build/logs
mkdir -p "$logs"
programs=()
if [ $# -gt 0 ]; then
  for name in "$@"; do programs+=("build/win/dist/$name.exe.so"); done
else
  programs=(build/win/dist/*_test.exe.so)
fi
pids=()
for program in "${programs[@]}"; do
  name=$(basename "$program" .exe.so)
  (
    start=$SECONDS
    rc=0
    run_win32_test "$program" --gtest_brief=1 >"$logs/win32-$name.log" 2>&1 || rc=$?
    if [ $rc -ne 0 ]; then
      echo "== $name: FAILED after $((SECONDS - start))s; its output:"
      sed 's/^/    /' "$logs/win32-$name.log"
    else
      echo "== $name: $((SECONDS - start))s, passed"
    fi
    exit $rc
  ) &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do
  wait "$pid" || failed=1
done
exit $failed
