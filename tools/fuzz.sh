#!/usr/bin/env bash
# Builds the libFuzzer targets of the sanitizer configuration (clang, ASan
# and UBSan; build/asan/fuzzers/) and runs each for a fixed time (default
# 60 s; e.g. `tools/fuzz.sh 3600` for a long run by hand,
# `tools/fuzz.sh 60 zip_reader_fuzz` for one target), as many at once as the
# machine has cores.
#
# Seeds: the committed fixtures in sifter/<package>/testdata/ of the target's
# package, and whatever the engine's tests generated under
# build/asan/fixtures/ (and build/native/fixtures/ after a run by hand of the
# native build's tests). Corpora, logs and crashes are kept in build/fuzz/;
# a crash leaves its input in build/fuzz/crashes/ and fails the run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
only=${2:-}
bash "$here/tools/build.sh" asan fuzzers
build=$here/build/fuzz
mkdir -p "$build/crashes"

run_one() {
  local fuzzer=$1 name pkg src corpus seeds=()
  name=$(basename "$fuzzer")
  src=$(ls "$here"/sifter/*/"$name".cpp | head -n 1)
  pkg=$(basename "$(dirname "$src")")
  corpus=$build/corpus/$name
  mkdir -p "$corpus"
  for d in "$here/sifter/$pkg/testdata" "$here/build/asan/fixtures/$pkg" "$here/build/native/fixtures/$pkg"; do
    [ -d "$d" ] && seeds+=("$d")
  done
  # The compound-file targets cost about their input's size (under the
  # sanitizers some 10 MB a second), and their inputs grow towards whatever
  # -max_len allows, mostly copies of the largest seeds: at 1 MiB a grown
  # corpus held inputs of 30-170 KB on average, and ole_reader_fuzz ran
  # 50-110 of them a second. 64 KiB holds every crafted seed of theirs but
  # a 450 KB slide show and a 7.5 MB DIFAT file (which 1 MiB cut as well),
  # and a grown corpus cut to it still reaches the same code of the engine
  # but for two or three edges (of budgets sized for larger files). The
  # engine's own reads of a document are never cut by this.
  local max_len=1048576
  case "$name" in
    ole_reader_fuzz | vba_extract_fuzz | ole_clean_fuzz) max_len=65536 ;;
  esac
  local start=$SECONDS runs
  if ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=25 -max_len="$max_len" \
      -artifact_prefix="$build/crashes/$name-" -print_final_stats=1 "$corpus" "${seeds[@]}" \
      >"$build/$name.log" 2>&1; then
    runs=$(grep -E 'stat::number_of_executed_units' "$build/$name.log" | tail -n 1 | awk '{print $2}')
    echo "== $name: $runs runs in $((SECONDS - start))s ($(grep -E 'stat::average_exec_per_sec' "$build/$name.log" | tail -n 1 | awk '{print $2}') a second), clean"
  else
    echo "!! $name failed; see $build/$name.log"
    tail -n 40 "$build/$name.log"
    return 1
  fi
}
export -f run_one
export here build seconds

list=()
shopt -s nullglob
for fuzzer in "$here"/build/asan/fuzzers/*_fuzz; do
  [ -n "$only" ] && [ "$only" != "$(basename "$fuzzer")" ] && continue
  list+=("$fuzzer")
done
if [ ${#list[@]} -eq 0 ]; then echo "no fuzz targets"; exit 0; fi
printf '%s\n' "${list[@]}" | xargs -P "$(nproc)" -I{} bash -c 'run_one "$@"' _ {}
