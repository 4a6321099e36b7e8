#!/usr/bin/env bash
# Runs the engine's tests of the sanitizer build (build/asan, built by
# `tools/build.sh asan`) under ASan/UBSan, with one LibreOffice instance
# for their conversions (tools/office-env.sh). Arguments go to the test
# program, e.g. `tools/test-engine.sh --gtest_filter='OleClean.*'`.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/tools/office-env.sh"
office_start
trap office_stop EXIT
cd "$here/build/asan"
start=$SECONDS
# Ended after QUILLON_TEST_TIMEOUT seconds (default 1200): a hang fails
# with its output instead of holding up the run until CI gives up on it.
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
  timeout -k 10 "${QUILLON_TEST_TIMEOUT:-1200}" ./sifter/sifter_tests --gtest_brief=1 "$@" || {
  rc=$?
  [ $rc -eq 124 ] && echo "sifter_tests ended: still running after ${QUILLON_TEST_TIMEOUT:-1200}s"
  exit $rc
}
echo "== sifter_tests: $((SECONDS - start))s, passed"
