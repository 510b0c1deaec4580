#!/usr/bin/env bash
# test.sh: installs what is missing, then builds Parlovi three times and runs
# its tests:
#   debug  plain Debug build, every test
#   asan   AddressSanitizer + UndefinedBehaviorSanitizer, every test
#   tsan   ThreadSanitizer, the tests labelled "threads"
# and runs the viewer's fuzz target for a minute.
# Each test run happens in a private network namespace with only loopback.
# Exits non-zero if any build or test run fails; prints each stage's time.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
scripts=$root/scripts
jobs=$(nproc)

runtime=$(mktemp -d "${TMPDIR:-/tmp}/parlovi-test.XXXXXX")
chmod 0700 "$runtime"
trap 'rm -rf "$runtime"' EXIT

summary=()
failed=0

# stage NAME COMMAND...: runs and times one stage, records the result.
stage() {
  local name=$1 start end rc
  shift
  echo
  echo "==== $name"
  start=$(date +%s)
  "$@"
  rc=$?
  end=$(date +%s)
  local result=ok
  if ((rc != 0)); then result="FAILED (exit $rc)"; failed=1; fi
  summary+=("$(printf '%-12s %5ds  %s' "$name" $((end - start)) "$result")")
  echo "==== $name: $result after $((end - start))s"
  return $rc
}

# run_tests BUILD_DIR [CTEST_ARG...]; the array "wrap" may hold a command
# that ctest runs under.
wrap=()
run_tests() {
  local dir=$1
  shift
  env XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=offscreen \
    "$scripts/netns.sh" "${wrap[@]}" ctest --test-dir "$dir" --output-on-failure \
    -j"$jobs" --timeout 300 --no-tests=error "$@"
}

total_start=$(date +%s)

stage deps "$scripts/deps.sh" || { printf '%s\n' "${summary[@]}"; exit 1; }

if stage build-debug "$scripts/build.sh" --debug; then
  stage test-debug run_tests "$root/build/debug"
fi

if stage build-asan "$scripts/build.sh" --sanitize=address,undefined; then
  ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    stage test-asan run_tests "$root/build/asan"
fi

if stage build-tsan "$scripts/build.sh" --sanitize=thread; then
  # setarch -R: ThreadSanitizer cannot map its shadow memory when the kernel
  # randomises addresses with more bits than it expects.
  wrap=(setarch "$(uname -m)" -R)
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$scripts/tsan.supp \
    stage test-tsan run_tests "$root/build/tsan" -L threads
fi

stage fuzz "$scripts/fuzz.sh" 60

echo
echo "==== summary"
printf '%s\n' "${summary[@]}"
echo "total        $(($(date +%s) - total_start))s"
exit $failed
