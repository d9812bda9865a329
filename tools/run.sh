#!/usr/bin/env bash
# Builds and runs a node that is useful on a fresh machine without touching any other host: the
# test network, the data directory run-data/ under the checkout, peers accepted on 127.0.0.1
# only, no outward discovery, RPC on loopback with a password generated into that directory's
# tarmelon.conf. Arguments go to tarmelond unchanged, so a command makes it the node's client:
#   tools/run.sh            runs the node
#   tools/run.sh help       asks the running node for its commands
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
datadir="$root/run-data"
"$root/tools/install-deps.sh"
"$root/tools/build.sh" build-run -DTARMELON_SANITIZE=OFF -DTARMELON_TESTS=OFF -DTARMELON_BENCH=OFF >&2

mkdir -p "$datadir"
chmod 700 "$datadir"
conf="$datadir/tarmelon.conf"
if [ ! -f "$conf" ]; then
  (
    umask 077
    password=$(od -An -tx1 -N24 /dev/urandom | tr -d ' \n')
    cat > "$conf" <<CONF
testnet=1
irc=0
upnp=0
discover=0
dnsseed=0
dns=0
bind=127.0.0.1
rpcuser=tarmelonrpc
rpcpassword=$password
CONF
  )
fi

if [ $# -eq 0 ]; then
  echo "Node data in $datadir; talk to it with: $0 <command> [params] (e.g. $0 help, $0 stop)" >&2
fi
exec "$root/build-run/tarmelond" "-datadir=$datadir" "$@"
