#!/usr/bin/env bash
# Runs every test: installs what is missing, builds the native, sanitizer
# and Winelib configurations, runs the native tests (plain and under
# ASan/UBSan), the Win32 tests under wine64 in Xvfb, and each fuzz target
# for QUILLON_FUZZ_SECONDS (default 60; 0 skips fuzzing).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash tools/setup.sh

step() { echo; echo "=== $* (at ${SECONDS}s)"; }

step "native build and tests"
bash tools/build.sh native
(cd build/native && ./sifter/sifter_tests --gtest_brief=1)

step "ASan/UBSan build and tests"
bash tools/build.sh asan
(cd build/asan && ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
   ./sifter/sifter_tests --gtest_brief=1)

step "Winelib build and Win32 tests"
bash tools/build.sh win
source tools/wine-env.sh
wine_prefix_ready
start_display
trap stop_display EXIT
for t in build/win/dist/*_test.exe.so; do
  echo "--- $(basename "$t")"
  /usr/lib/wine/wine64 "$t" --gtest_brief=1
done

seconds=${QUILLON_FUZZ_SECONDS:-60}
if [ "$seconds" != 0 ]; then
  step "fuzzing, ${seconds}s per target"
  bash tools/fuzz.sh "$seconds"
fi
echo; echo "all tests passed in ${SECONDS}s"
