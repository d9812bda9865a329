#!/usr/bin/env python3
"""Prints blocks per second for a node catching the test-network fixture chain up from a peer
over loopback, beside the same chain imported from a file.

Usage: tools/catchup_rate.py [build directory]   (default: build)

The peer rate is the time from the catching node's "Done loading" to its reaching the tip, best
of three rounds; the chain is short, so it is rough. The file rate is the import benchmark
BM_ConnectChainFromImport of the same build (bench/chain_bench.cpp), run beside its binary, from
where it finds the fixtures."""

import json
import os
import subprocess
import sys
import time

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = sys.argv[1] if len(sys.argv) > 1 and not sys.argv[1].startswith("--") else os.path.join(root, "build")
os.environ.setdefault("TARMELOND", os.path.join(build, "tarmelond"))
os.environ.setdefault("TARMELON_SOURCE_DIR", root)
sys.path.insert(0, os.path.join(root, "tests", "functional"))
import framework  # noqa: E402

ROUNDS = 3
FIXTURE = os.path.join(framework.CHAINS_DIR, "testnet.dat")


def import_rate():
    bench = os.path.join(build, "bench", "tarmelon_bench")
    if not os.access(bench, os.X_OK):
        return None
    out = subprocess.run([bench, "--benchmark_filter=BM_ConnectChainFromImport", "--benchmark_format=json"],
                         capture_output=True, text=True, timeout=600, cwd=os.path.dirname(bench)).stdout
    rates = [run["items_per_second"] for run in json.loads(out)["benchmarks"] if "items_per_second" in run]
    return max(rates) if rates else None


def peer_rate(test, height, tip):
    a = framework.Node(test, "a", listen=True)
    a.start("-loadblock=" + FIXTURE)
    a.wait_ready()
    best = None
    for n in range(ROUNDS):
        b = framework.Node(test, "b%d" % n)
        b.start(*b.connect_args(a))
        b.wait_for_log("Done loading")
        started = time.monotonic()
        b.wait_for_tip(height, tip)
        elapsed = max(time.monotonic() - started, 1e-3)
        b.stop()
        best = elapsed if best is None else min(best, elapsed)
    a.stop()
    return height / best


def main():
    height, tip = framework.chain_tip("manifest.txt", "testnet.dat")
    test = framework.FunctionalTest()
    test.tmpdir = __import__("tempfile").mkdtemp(prefix="tarmelon-catchup-")
    try:
        print("blocks: %d (test-network fixture chain)" % height)
        print("caught up from a peer:  %8.1f blocks/s" % peer_rate(test, height, tip))
        rate = import_rate()
        print("imported from a file:   " + ("%8.1f blocks/s" % rate if rate else "(no benchmark build)"))
    finally:
        test.cleanup()


if __name__ == "__main__":
    main()
