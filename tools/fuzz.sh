#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under ASan/UBSan and runs each for
# a fixed time (default 60 s; e.g. `tools/fuzz.sh 3600` for a long run by
# hand, `tools/fuzz.sh 60 zip_reader_fuzz` for one target).
#
# Seeds: the committed fixtures in sifter/<package>/testdata/ of the target's
# package, and whatever the tests generated under build/native/fixtures/.
# A crash leaves its input in build/fuzz/crashes/ and fails the run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
only=${2:-}
build=$here/build/fuzz
cmake -S "$here" -B "$build" -G Ninja -DQUILLON_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
shopt -s nullglob
targets=$(cd "$build" && ninja -t targets all | { grep -o '^[a-z0-9_]*_fuzz:' || true; } | tr -d ':' | sort -u)
if [ -z "$targets" ]; then echo "no fuzz targets"; exit 0; fi
ninja -C "$build" $targets >/dev/null
mkdir -p "$build/crashes"
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for fuzzer in "$build"/fuzzers/*_fuzz; do
  name=$(basename "$fuzzer")
  [ -n "$only" ] && [ "$only" != "$name" ] && continue
  src=$(ls "$here"/sifter/*/"$name".cpp | head -n 1)
  pkg=$(basename "$(dirname "$src")")
  corpus=$build/corpus/$name
  mkdir -p "$corpus"
  seeds=()
  for d in "$here/sifter/$pkg/testdata" "$here/build/native/fixtures/$pkg"; do
    [ -d "$d" ] && seeds+=("$d")
  done
  echo "== $name for ${seconds}s (seeds: ${seeds[*]:-none})"
  if ! "$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=25 -max_len=1048576 \
      -artifact_prefix="$build/crashes/$name-" -print_final_stats=1 "$corpus" "${seeds[@]}" \
      >"$build/$name.log" 2>&1; then
    echo "!! $name failed; see $build/$name.log"
    tail -n 40 "$build/$name.log"
    status=1
  else
    grep -E 'stat::number_of_executed_units|Done' "$build/$name.log" | tail -n 2
  fi
done
exit $status
