#!/usr/bin/env bash
# Builds the fuzz targets (clang, AddressSanitizer and UndefinedBehaviorSanitizer) in build-fuzz
# and runs each over its seed corpus (tests/fuzz/corpus/<target>) and then for SECONDS more, JOBS
# targets at a time. Fails when any target finds a crash, a leak, a hang or a broken invariant.
#
# Usage: tools/fuzz.sh [SECONDS per target, default 60] [JOBS, default 4] [TARGET...]
#
# Each run's log goes to build-fuzz/fuzz-runs/<target>.log and what it finds to
# build-fuzz/fuzz-runs/<target>/ (replay it with build-fuzz/tests/fuzz/fuzz_<target> FILE). The
# inputs a run adds are kept in build-fuzz/fuzz-runs/corpus/<target> for the next run; the
# committed seeds are left alone.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
jobs=${2:-4}
shift $(($# > 2 ? 2 : $#))

build="$root/build-fuzz"
# The compilers can only be chosen when the build directory is made.
compilers=()
[ -f "$build/CMakeCache.txt" ] || compilers=(-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${compilers[@]}" -DTARMELON_FUZZ=ON \
  -DTARMELON_TESTS=OFF -DTARMELON_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz >/dev/null

bin="$build/tests/fuzz"
runs="$build/fuzz-runs"
mkdir -p "$runs"
if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for exe in "$bin"/fuzz_*; do [ -x "$exe" ] && targets+=("${exe##*/fuzz_}"); done
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run() {
  local target=$1
  mkdir -p "$runs/$target" "$runs/corpus/$target" "$root/tests/fuzz/corpus/$target"
  rm -f "$runs/$target.failed"
  if ! "$bin/fuzz_$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$runs/$target/" "$runs/corpus/$target" "$root/tests/fuzz/corpus/$target" \
      >"$runs/$target.log" 2>&1; then
    touch "$runs/$target.failed"
  fi
}

for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run "$target" &
done
wait

failed=0
for target in "${targets[@]}"; do
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$runs/$target.log" | tail -1)
  if [ -e "$runs/$target.failed" ]; then
    failed=1
    echo "FAILED $target: see $runs/$target.log"
    grep -E "^(==[0-9]+==ERROR|SUMMARY|.*fuzz check failed)" "$runs/$target.log" | head -3 || true
  else
    echo "ok     $target: ${execs:-?} inputs in ${seconds} s"
  fi
done
exit "$failed"
