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
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ./sifter/sifter_tests --gtest_brief=1 "$@"
echo "== sifter_tests: $((SECONDS - start))s, passed"
