#!/usr/bin/env bash
# fuzz.sh [SECONDS]: builds the viewer's fuzz target with clang (libFuzzer,
# AddressSanitizer, UndefinedBehaviorSanitizer) in build/fuzz and runs it
# for SECONDS (default 60) over a copy of tests/viewer/fuzz/corpus, so the
# run leaves the repository alone. Exits non-zero on a build failure or a
# crash; the crashing input is kept in build/fuzz/crashes.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
dir=$root/build/fuzz

cmake -S "$root" -B "$dir" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  -DPARLOVI_SANITIZE="address;undefined" \
  -DPARLOVI_FUZZ=ON >/dev/null
cmake --build "$dir" --parallel "$(nproc)" --target markup_fuzz

work=$(mktemp -d "${TMPDIR:-/tmp}/parlovi-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus" "$work/crashes"
cp "$root"/tests/viewer/fuzz/corpus/* "$work/corpus/"

rc=0
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  "$dir/tests/viewer/fuzz/markup_fuzz" -max_total_time="$seconds" -max_len=200000 \
  -print_final_stats=1 -artifact_prefix="$work/crashes/" "$work/corpus" || rc=$?

if ((rc != 0)); then
  mkdir -p "$dir/crashes"
  cp "$work"/crashes/* "$dir/crashes/" 2>/dev/null || true
  echo "fuzz: failed (exit $rc); inputs in $dir/crashes" >&2
fi
exit $rc
