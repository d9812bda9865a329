#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the benchmarks and the fuzz targets need.
# Idempotent: packages already present are left alone.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libboost1.74-dev libboost-thread1.74-dev libboost-filesystem1.74-dev
  libboost-system1.74-dev libboost-program-options1.74-dev
  libboost-iostreams1.74-dev libboost-date-time1.74-dev libboost-random1.74-dev
  libssl-dev libsecp256k1-dev libdb5.3++-dev db5.3-util libminiupnpc-dev
  libscrypt-kdf-dev
  clang-14 libclang-rt-14-dev llvm-14
  python3
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
