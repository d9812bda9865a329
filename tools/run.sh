#!/usr/bin/env bash
# Installs what is missing, builds, and runs tarmelond with the given arguments.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh"
"$root/tools/build.sh" build -DTARMELON_TESTS=OFF -DTARMELON_BENCH=OFF
exec "$root/build/tarmelond" "$@"
