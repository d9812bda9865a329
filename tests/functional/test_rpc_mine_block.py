#!/usr/bin/env python3
"""Slow: the built-in miner, switched on with setgenerate, finds a real test-network block that
both connected nodes take as their tip."""

import framework


def mined_block_reaches_both_nodes(test):
    listener = framework.Node(test, "listener", listen=True)
    listener.start()
    listener.wait_ready()
    miner = framework.Node(test, "miner")
    miner.start(*miner.connect_args(listener))
    miner.wait_ready()
    framework.wait_until(lambda: listener.rpc("getconnectioncount") == 1, "the two nodes to connect")

    assert miner.rpc("setgenerate", True, -1) is None
    framework.wait_until(lambda: miner.rpc("getblockcount") >= 1, "a mined block", timeout=240)
    assert miner.rpc("setgenerate", False) is None
    block_hash = miner.rpc("getblockhash", 1)
    framework.wait_until(lambda: listener.rpc("getblockcount") >= 1, "the block at the other node")
    assert listener.rpc("getblockhash", 1) == block_hash
    block = listener.rpc("getblock", block_hash)
    assert block["height"] == 1 and len(block["tx"]) == 1, block
    assert miner.rpc("getblock", block_hash)["confirmations"] >= 1
    assert listener.stop() == 0 and miner.stop() == 0


if __name__ == "__main__":
    raise SystemExit(framework.main(mined_block_reaches_both_nodes))
