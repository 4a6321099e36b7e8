#!/usr/bin/env bash
# Builds one configuration: native (default), asan or win.
#   tools/build.sh native|asan|win [target...]
#   native: g++; the engine library libquillcore.so, the driver quillscan
#           and the benchmarks sifter_bench (the engine's tests only when
#           named: tools/build.sh native sifter_tests);
#   asan:   clang-14 under ASan/UBSan; the engine's tests sifter_tests and
#           the libFuzzer targets (build/asan/fuzzers/), from one compile of
#           the engine;
#   win:    Winelib; the Windows side and its Win32 tests.
#   QUILLON_JOBS sets the number of parallel compile jobs (default: all cores).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-native}
[ $# -gt 0 ] && shift
jobs=${QUILLON_JOBS:-$(nproc)}
case "$kind" in
  native) cmake -S "$here" -B "$here/build/native" -G Ninja >/dev/null ;;
  asan)
    # A sanitizer build folder of g++ days is made anew: CMake cannot switch
    # a configured folder to another compiler in one go.
    if [ -f "$here/build/asan/CMakeCache.txt" ] &&
       ! grep -q '^CMAKE_CXX_COMPILER:.*clang++-14$' "$here/build/asan/CMakeCache.txt"; then
      rm -rf "$here/build/asan"
    fi
    cmake -S "$here" -B "$here/build/asan" -G Ninja -DQUILLON_SANITIZE=ON \
      -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null ;;
  win) PATH=/usr/lib/wine:$PATH cmake -S "$here" -B "$here/build/win" -G Ninja \
         -DCMAKE_TOOLCHAIN_FILE="$here/cmake/winelib.cmake" >/dev/null ;;
  *) echo "usage: tools/build.sh native|asan|win [target...]" >&2; exit 2 ;;
esac
ninja -C "$here/build/$kind" -j "$jobs" "$@"
