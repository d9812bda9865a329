#!/usr/bin/env python3
"""Two nodes on loopback: one catches up with the other's chain, follows its reorganisation, and
continues from its last committed tip after being killed mid-sync."""

import os
import re
import signal

import framework


def fixture(name):
    return os.path.join(framework.CHAINS_DIR, name)


def catches_up_and_follows_a_reorganisation(test):
    height, tip = framework.chain_tip("manifest.txt", "testnet.dat")
    a = framework.Node(test, "a", listen=True)
    a.start("-loadblock=" + fixture("testnet.dat"))
    a.wait_ready()
    assert "nBestHeight = %d\n" % height in a.log()

    b = framework.Node(test, "b")
    b.start(*b.connect_args(a))
    b.wait_ready()
    b.wait_for_tip(height, tip)
    assert b.rpc("getblockcount") == height
    assert b.rpc("getblockhash", height) == tip

    # A takes the side branch that overtakes its chain; B follows it to the new tip.
    branch_height, branch_tip = framework.chain_tip("manifest.txt", "testnet-branch.dat")
    assert a.stop() == 0
    a.start("-loadblock=" + fixture("testnet-branch.dat"))
    a.wait_ready()
    a.wait_for_tip(branch_height, branch_tip)
    b.wait_for_tip(branch_height, branch_tip)
    assert b.rpc("getblockhash", branch_height) == branch_tip
    assert b.stop() == 0
    assert a.stop() == 0


def killed_mid_sync_continues_from_its_committed_tip(test):
    height, tip = framework.chain_tip("manifest.txt", "testnet.dat")
    a = framework.Node(test, "a", listen=True)
    a.start("-loadblock=" + fixture("testnet.dat"))
    a.wait_ready()

    # Killed once the first block from A is in (the whole chain may be in by then).
    b = framework.Node(test, "b")
    b.start(*b.connect_args(a))
    framework.wait_until(lambda: re.search(r"SetBestChain: new best=\w+  height=[1-9]", b.log()), "a block from a")
    b.signal(signal.SIGKILL)
    b.wait_exit()
    killed_log = b.log()

    b.start(*b.connect_args(a))
    b.wait_ready()
    # The index reloads to a tip it had committed from A, and the rest comes over the network.
    restart_log = b.log()[len(killed_log):]
    loaded = re.search(r"LoadBlockIndex\(\): hashBestChain=\w+  height=(\d+)", restart_log)
    assert loaded and int(loaded.group(1)) >= 1, restart_log[:2000]
    b.wait_for_tip(height, tip)
    assert b.stop() == 0
    assert a.stop() == 0


if __name__ == "__main__":
    raise SystemExit(framework.main(catches_up_and_follows_a_reorganisation,
                                    killed_mid_sync_continues_from_its_committed_tip))
