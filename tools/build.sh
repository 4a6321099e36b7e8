#!/usr/bin/env bash
# Builds one configuration: native (default), asan or win.
#   tools/build.sh native|asan|win
#   QUILLON_JOBS sets the number of parallel compile jobs (default: all cores).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-native}
jobs=${QUILLON_JOBS:-$(nproc)}
case "$kind" in
  native) cmake -S "$here" -B "$here/build/native" -G Ninja >/dev/null ;;
  asan) cmake -S "$here" -B "$here/build/asan" -G Ninja -DQUILLON_SANITIZE=ON >/dev/null ;;
  win) PATH=/usr/lib/wine:$PATH cmake -S "$here" -B "$here/build/win" -G Ninja \
         -DCMAKE_TOOLCHAIN_FILE="$here/cmake/winelib.cmake" >/dev/null ;;
  *) echo "usage: tools/build.sh native|asan|win" >&2; exit 2 ;;
esac
ninja -C "$here/build/$kind" -j "$jobs"
