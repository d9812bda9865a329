#!/usr/bin/env python3
"""A restored wallet backup gets what the chain paid it after the backup was made: a wallet
without a best-block record (made or backed up while the chain was downloading) is rescanned
from the genesis block at start-up, and its payments show their confirmations."""

import os
import shutil

import framework


def transactions(node):
    return {entry["txid"]: entry["confirmations"] for entry in node.rpc("listtransactions", "*", 1000)}


def restored_backup_finds_the_later_payments(test):
    node = framework.Node(test)
    node.start()
    node.wait_ready()
    for name, secret, _ in framework.fixture_keys():
        assert node.rpc("importprivkey", secret, name) is None
    assert transactions(node) == {}
    backup = os.path.join(test.tmpdir, "backup.dat")
    assert node.rpc("backupwallet", backup) is None
    assert node.stop() == 0

    # The payments arrive in blocks after the backup.
    height, tip = framework.chain_tip("manifest.txt", "testnet.dat")
    node.start("-loadblock=" + os.path.join(framework.CHAINS_DIR, "testnet.dat"))
    node.wait_ready()
    node.wait_for_tip(height, tip)
    received = transactions(node)
    assert received and max(received.values()) > 1, received
    assert node.stop() == 0

    shutil.copyfile(backup, os.path.join(node.netdir, "wallet.dat"))
    node.start()
    node.wait_ready()
    assert "Rescanning last %d blocks (from block 0)...\n" % height in node.log()
    for txid, confirmations in received.items():
        assert node.rpc("gettransaction", txid)["confirmations"] == confirmations, txid
    assert transactions(node) == received
    assert node.stop() == 0


if __name__ == "__main__":
    raise SystemExit(framework.main(restored_backup_finds_the_later_payments))
