#!/usr/bin/env python3
"""Slow: an outside miner (tests/functional/outside_miner.py) solves one getwork unit and one
getblocktemplate block on one of two connected nodes; both nodes take each block as their tip."""

import framework
import outside_miner


def wait_for_count(nodes, count):
    for node in nodes:
        framework.wait_until(lambda: node.rpc("getblockcount") == count, "%s at height %d" % (node.name, count))


def outside_miner_finds_blocks(test):
    listener, miner = framework.connected_pair(test)
    nodes = (listener, miner)

    # getwork: a wrong nonce is refused without a word, a solved unit is taken.
    work = outside_miner.wait_for_work(miner, "getwork")
    assert list(work) == ["midstate", "data", "hash1", "target", "algorithm"], work
    assert work["algorithm"] == "scrypt:1024,1,1"
    data = bytes.fromhex(work["data"])
    target = int.from_bytes(bytes.fromhex(work["target"]), "little")
    header = outside_miner.reverse_words(data[:80])
    wrong = next(n for n in range(1, 1000)
                 if outside_miner.proof_hash(header[:76] + n.to_bytes(4, "little")) > target)
    wrong_data = outside_miner.reverse_words(header[:76] + wrong.to_bytes(4, "little")) + data[80:]
    log_before = len(miner.log())
    assert miner.rpc("getwork", wrong_data.hex()) is False
    assert "proof-of-work found" not in miner.log()[log_before:]
    assert "HalvaneMiner" not in miner.log()[log_before:]

    solved = outside_miner.solve_getwork(work)
    assert miner.rpc("getwork", solved) is True
    wait_for_count(nodes, 1)
    tip = miner.rpc("getblockhash", 1)
    assert listener.rpc("getblockhash", 1) == tip
    # Its parent is no longer the tip: the same solution again is stale.
    assert miner.rpc("getwork", solved) is False

    # getblocktemplate: a block built by the miner itself, then the same block again.
    template = outside_miner.wait_for_work(miner, "getblocktemplate")
    assert template["previousblockhash"] == tip and template["height"] == 2, template
    block_hex = outside_miner.mine_template_block(miner)
    wait_for_count(nodes, 2)
    assert listener.rpc("getblockhash", 2) == miner.rpc("getblockhash", 2)
    assert miner.rpc("getblocktemplate", {"data": block_hex}) == "rejected"
    assert listener.rpc("getblocktemplate", {"data": block_hex}) == "rejected"
    assert listener.stop() == 0 and miner.stop() == 0


if __name__ == "__main__":
    raise SystemExit(framework.main(outside_miner_finds_blocks))
