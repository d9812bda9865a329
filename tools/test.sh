#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: once in an optimised build and
# once more with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh"
jobs=$(nproc)

"$root/tools/build.sh" build -DTARMELON_SANITIZE=OFF -DTARMELON_TESTS=ON -DTARMELON_BENCH=ON
ctest --test-dir "$root/build" --no-tests=error --output-on-failure -j "$jobs" --timeout 600

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$root/tools/build.sh" build-asan -DTARMELON_SANITIZE=ON -DTARMELON_TESTS=ON -DTARMELON_BENCH=OFF
ctest --test-dir "$root/build-asan" --no-tests=error --output-on-failure -j "$jobs" --timeout 900
