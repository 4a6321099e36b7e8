#!/usr/bin/env bash
# Runs every test: installs what is missing, builds the sanitizer, Winelib
# and native configurations, runs the engine's tests under ASan/UBSan, the
# Win32 tests under wine64 in Xvfb, and each fuzz target for
# QUILLON_FUZZ_SECONDS (default 30; 0 skips fuzzing).
#
# Made to keep every core of a small machine busy: the engine's lane (the
# sanitizer build, then its tests: tools/test-engine.sh, whose LibreOffice
# conversions go to one instance kept open for them) and the Windows lane
# (the Winelib build, then the Win32 test programs side by side, each in a
# Wine prefix and on a display of its own: tools/test-win32.sh) run at the
# same time, the native build at low priority beside them (then the
# engine's tests that need a build without the sanitizers). Fuzzing comes
# last, with the machine to itself, one target per core.
#
# Every step prints its wall time and the CPU time (user + system) of what
# it ran; its output is in build/logs/<step>.log, and a failing step prints
# it and fails the run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
logs=$here/build/logs
mkdir -p "$logs"
rm -f "$logs"/*.log "$logs"/*.times "$logs"/*.failed

# CPU seconds (user + system) of the children in the output of `times`.
cpu_of() {
  awk 'NR == 2 {
    t = 0
    for (i = 1; i <= 2; i++) { split($i, p, "m"); t += p[1] * 60 + p[2] }
    printf "%d", t + 0.5 }' "$1"
}

# step NAME COMMAND...: runs COMMAND with its output in build/logs/NAME.log
# and prints how long it took, with the lines of its output that begin with
# "== " (the summaries the test scripts print, not the sanitizers'
# "==<pid>=="); on failure prints the whole output, leaves
# build/logs/NAME.failed and returns non-zero.
step() {
  local name=$1
  shift
  local log=$logs/$name.log start=$SECONDS rc=0
  echo "--- $name: started at ${start}s"
  (
    rc=0
    "$@" || rc=$?
    times >"$logs/$name.times"
    exit $rc
  ) >"$log" 2>&1 </dev/null || rc=$?
  local took=$((SECONDS - start)) cpu
  cpu=$(cpu_of "$logs/$name.times")
  if [ $rc -ne 0 ]; then
    touch "$logs/$name.failed"
    echo "!!! $name FAILED after ${took}s (CPU ${cpu}s); its output:"
    sed 's/^/    /' "$log"
    echo "!!! end of $name"
    return $rc
  fi
  grep '^== ' "$log" | sed 's/^/    /' || true
  echo "=== $name: ${took}s wall, ${cpu}s CPU (done at ${SECONDS}s)"
}

step setup bash tools/setup.sh

engine_lane() {
  step asan-build bash tools/build.sh asan
  step engine-tests bash tools/test-engine.sh
}
windows_lane() {
  step win-build bash tools/build.sh win
  step win32-tests bash tools/test-win32.sh
}

# The lanes run side by side; each stops at its first failing step, the
# other goes on, and the run fails at the end.
engine_lane &
engine=$!
windows_lane &
windows=$!
step native-build nice -n 10 bash tools/build.sh native all sifter_tests || true
# The engine's tests that need a build without the sanitizers (they limit a
# process's address space, which the sanitizers reserve whole up front) or
# its command-line driver (built only here) skip in the sanitizer run; they
# run here, on the native build.
if [ ! -e "$logs/native-build.failed" ]; then
  step native-tests nice -n 10 bash -c 'cd build/native && timeout -k 10 "${QUILLON_TEST_TIMEOUT:-1200}" ./sifter/sifter_tests --gtest_brief=1 --gtest_filter="ScanFailures.*:Quillscan.*"' || true
fi
wait $engine || true
wait $windows || true

seconds=${QUILLON_FUZZ_SECONDS:-30}
if [ "$seconds" != 0 ] && [ ! -e "$logs/asan-build.failed" ]; then
  step fuzzing bash tools/fuzz.sh "$seconds" || true
fi

if ls "$logs"/*.failed >/dev/null 2>&1; then
  echo; echo "FAILED after ${SECONDS}s: $(cd "$logs" && ls *.failed | sed 's/\.failed$//' | tr '\n' ' ')"
  exit 1
fi
times >"$logs/all.times"
echo; echo "all tests passed in ${SECONDS}s (CPU $(cpu_of "$logs/all.times")s)"
