#!/usr/bin/env python3
"""What a data directory holds a node to: its lock, the block files it imports and prints."""

import os

import framework


def second_process_on_the_same_directory_stops_at_the_lock(test):
    first = framework.Node(test, "first")
    first.start()
    first.wait_ready()
    first.wait_for_log(" addresses to peers.dat  ")
    peers = os.path.join(first.netdir, "peers.dat")
    peers_before = (open(peers, "rb").read(), os.stat(peers).st_mtime_ns)
    log_before = first.log()

    second = framework.Node(test, "second", datadir=first.datadir)
    code, err = second.run_node()
    assert code == 1, code
    assert err == ("Tarmelon: Cannot obtain a lock on data directory %s.  Tarmelon is probably already "
                   "running.\n" % first.netdir), err

    # The first node runs on undisturbed, its address file as it was; the second wrote not a line
    # into its log.
    assert first.rpc_answers()
    assert (open(peers, "rb").read(), os.stat(peers).st_mtime_ns) == peers_before
    assert first.log().startswith(log_before), first.log()[len(log_before):]
    assert "Cannot obtain a lock" not in first.log() and "Tarmelon exited" not in first.log()
    assert first.stop() == 0


def loadblock_imports_the_fixture_chain(test):
    height, tip = framework.chain_tip("manifest.txt", "testnet.dat")
    node = framework.Node(test)
    node.start("-loadblock=" + os.path.join(framework.CHAINS_DIR, "testnet.dat"),
               "-loadblock=" + os.path.join(test.tmpdir, "no-such-file.dat"))
    node.wait_ready()
    log = node.log()
    assert "Loaded %d blocks from external file\n" % height in log, log[-2000:]
    assert "nBestHeight = %d\n" % height in log
    assert node.stop() == 0

    # The imported chain is the node's own now: a restart loads it from the index.
    node.start()
    node.wait_ready()
    assert node.log().count("nBestHeight = %d\n" % height) == 2
    assert "LoadBlockIndex(): hashBestChain=%s  height=%d" % (tip[:20], height) in node.log()
    # The wallet was made while the chain was downloading, so it has no best-block record: it is
    # rescanned once, and then records the tip.
    rescan = "Rescanning last %d blocks (from block 0)...\n" % height
    assert node.log().count(rescan) == 1, node.log()[-3000:]
    assert node.stop() == 0
    node.start()
    node.wait_ready()
    assert node.log().count(rescan) == 1
    assert node.stop() == 0

    # -rescan walks the whole chain from the genesis block.
    node.start("-rescan")
    node.wait_ready()
    assert node.log().count(rescan) == 2
    assert node.stop() == 0


def printblock_logs_matching_blocks_and_ends(test):
    genesis = "c84f7374d2b30f3be91466adbb0d3ed009e107472808116dae9834a2c5f51a46"
    node = framework.Node(test)
    code, err = node.run_node("-printblock=" + genesis)
    assert code == 0, (code, err)
    log = node.log()
    assert "Done loading" not in log
    assert "CBlock(hash=%s, " % genesis[:20] in log, log[-2000:]
    assert "vtx=1)" in log and "No blocks matching" not in log

    code, err = node.run_node("-printblock=C84F")
    assert code == 0
    assert "No blocks matching C84F were found\n" in node.log()


def fresh_wallet_is_created_and_upgraded(test):
    node = framework.Node(test)
    node.start()
    node.wait_ready()
    assert "Performing wallet upgrade to 60000\n" in node.log()
    assert node.stop() == 0
    assert os.path.getsize(os.path.join(node.netdir, "wallet.dat")) > 0
    # The default key came from a full pool and has its empty label; the second start finds it, so
    # it neither upgrades nor runs the first run again.
    node.start()
    node.wait_ready()
    log = node.log()
    assert log.count("Performing wallet upgrade to 60000\n") == 1, "a second first run"
    assert log.count("mapAddressBook.size() = 1\n") == 2, log[-1500:]
    assert log.count("setKeyPool.size() = 100\n") == 2
    assert node.stop() == 0


def corrupt_wallet_stops_start_up_and_stays_untouched(test):
    node = framework.Node(test)
    os.makedirs(node.netdir)
    wallet = os.path.join(node.netdir, "wallet.dat")
    damaged = b"\x00\x05\x31\x62" + bytes(range(256)) * 64
    with open(wallet, "wb") as f:
        f.write(damaged)
    code, err = node.run_node()
    assert code == 1, (code, err)
    assert "Tarmelon: Error loading wallet.dat: Wallet corrupted\n" in err, err
    log = node.log()
    # The threads had started: the failure comes at the end of loading.
    assert log.index("Done loading") < log.index("Tarmelon: Error loading wallet.dat: Wallet corrupted")
    with open(wallet, "rb") as f:
        assert f.read() == damaged


if __name__ == "__main__":
    raise SystemExit(framework.main(second_process_on_the_same_directory_stops_at_the_lock,
                                    loadblock_imports_the_fixture_chain, printblock_logs_matching_blocks_and_ends,
                                    fresh_wallet_is_created_and_upgraded,
                                    corrupt_wallet_stops_start_up_and_stays_untouched))
