#!/usr/bin/env bash
# Installs what is missing, builds, and runs tarmelond with the given arguments.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh"
"$root/tools/build.sh" build-run -DTARMELON_SANITIZE=OFF -DTARMELON_TESTS=OFF -DTARMELON_BENCH=OFF
exec "$root/build-run/tarmelond" "$@"
