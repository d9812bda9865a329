#!/usr/bin/env python3
"""Prints blocks per second for a node catching the test-network fixture chain up from a peer
over loopback, beside the same chain imported from a file.

Usage: tools/catchup_rate.py [build directory]   (default: build)

From a peer it prints two figures, each the best of three rounds: the start-up latency, from the
catching node's "Done loading" to its first block (mostly the handshake and the first request),
and the rate once blocks flow, from the first block to the tip. The chain is short, so they are
rough. The file rate is the import benchmark
BM_ConnectChainFromImport of the same build (bench/chain_bench.cpp), run beside its binary, from
where it finds the fixtures."""

import json
import os
import subprocess
import sys
import time

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = sys.argv[1] if len(sys.argv) > 1 and not sys.argv[1].startswith("--") else os.path.join(root, "build")
build = os.path.abspath(build)  # the benchmark runs from its own folder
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


def wait_for_text(node, text):
    """The moment text is in the node's log, polled more finely than the framework does."""
    deadline = time.monotonic() + framework.WAIT_SECONDS
    while time.monotonic() < deadline:
        if text in node.log():
            return time.monotonic()
        time.sleep(0.002)
    raise AssertionError("timed out waiting for " + repr(text))


def peer_rate(test, height, tip):
    """(seconds from "Done loading" to the first block, blocks per second after it)."""
    with open(os.path.join(framework.CHAINS_DIR, "manifest.txt")) as f:
        first_hash = next(line.split()[4] for line in f
                          if line.startswith("block testnet.dat ") and line.split()[3] == "1")
    a = framework.Node(test, "a", listen=True)
    a.start("-loadblock=" + FIXTURE)
    a.wait_ready()
    best_latency = best_rate = None
    for n in range(ROUNDS):
        b = framework.Node(test, "b%d" % n)
        b.start(*b.connect_args(a))
        loaded = wait_for_text(b, "Done loading")
        first = wait_for_text(b, "SetBestChain: new best=%s  height=1" % first_hash[:20])
        done = wait_for_text(b, "SetBestChain: new best=%s  height=%d" % (tip[:20], height))
        b.stop()
        latency = first - loaded
        rate = (height - 1) / max(done - first, 1e-3)
        best_latency = latency if best_latency is None else min(best_latency, latency)
        best_rate = rate if best_rate is None else max(best_rate, rate)
    a.stop()
    return best_latency, best_rate


def main():
    height, tip = framework.chain_tip("manifest.txt", "testnet.dat")
    test = framework.FunctionalTest()
    test.tmpdir = __import__("tempfile").mkdtemp(prefix="tarmelon-catchup-")
    try:
        print("blocks: %d (test-network fixture chain)" % height)
        latency, rate = peer_rate(test, height, tip)
        print("from a peer, start-up:  %8.3f s from \"Done loading\" to the first block" % latency)
        print("from a peer, then:      %8.1f blocks/s from the first block to the tip" % rate)
        rate = import_rate()
        print("imported from a file:   " + ("%8.1f blocks/s" % rate if rate else "(no benchmark build)"))
    finally:
        test.cleanup()


if __name__ == "__main__":
    main()
