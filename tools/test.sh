#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: once in an optimised build, once
# more with AddressSanitizer and UndefinedBehaviorSanitizer, and once with ThreadSanitizer; then
# builds the fuzz targets and runs each over its seed corpus and for 20 seconds more.
# Each stage's time is printed when it ends.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh"
jobs=$(nproc)

stage() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  echo "== $name: $((SECONDS - start)) s"
}

stage "build" "$root/tools/build.sh" build -DTARMELON_SANITIZE=OFF -DTARMELON_TESTS=ON -DTARMELON_BENCH=ON
stage "tests" ctest --test-dir "$root/build" --no-tests=error --output-on-failure -j "$jobs" --timeout 600

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
stage "asan build" "$root/tools/build.sh" build-asan -DTARMELON_SANITIZE=ON -DTARMELON_TESTS=ON -DTARMELON_BENCH=OFF
stage "asan tests" ctest --test-dir "$root/build-asan" --no-tests=error --output-on-failure -j "$jobs" --timeout 900

# The suppressions cover Berkeley DB's lock-order reports about its own mutexes only.
export TSAN_OPTIONS="suppressions=$root/tools/tsan.supp:halt_on_error=1:second_deadlock_stack=1"
stage "tsan build" "$root/tools/build.sh" build-tsan -DTARMELON_SANITIZE_THREAD=ON -DTARMELON_TESTS=ON -DTARMELON_BENCH=OFF
stage "tsan tests" ctest --test-dir "$root/build-tsan" --no-tests=error --output-on-failure -j "$jobs" --timeout 900

# Fails on any finding; the targets' logs and findings are in build-fuzz/fuzz-runs/.
stage "fuzz" "$root/tools/fuzz.sh" 20 "$jobs"
