#!/usr/bin/env python3
"""Two connected nodes on loopback: each one's peer queries show the other, and the mining
commands switch the built-in miner on and off."""

import framework

PEERINFO_KEYS = ["addr", "services", "lastsend", "lastrecv", "conntime", "version", "subver", "inbound",
                 "releasetime", "startingheight", "banscore"]


def each_node_lists_the_other(test):
    listener, dialer = framework.connected_pair(test)
    for node, inbound in ((listener, True), (dialer, False)):
        peers = node.rpc("getpeerinfo")
        assert len(peers) == 1, peers
        peer = peers[0]
        assert list(peer) == PEERINFO_KEYS, list(peer)
        assert peer["inbound"] is inbound, peer
        assert peer["addr"].startswith("127.0.0.1:"), peer
        assert len(peer["services"]) >= 8 and peer["conntime"] > 0 and peer["banscore"] == 0, peer
        assert node.rpc("getinfo")["connections"] == 1
    assert dialer.rpc("getpeerinfo")[0]["addr"] == "127.0.0.1:%d" % listener.p2p_port
    assert listener.stop() == 0 and dialer.stop() == 0


def generation_switches_without_miners(test):
    listener, dialer = framework.connected_pair(test)
    node = dialer
    # A limit of 0 leaves generation off whatever the switch says; off with a limit keeps it.
    assert node.rpc("setgenerate", True, 0) is None
    info = node.rpc("getmininginfo")
    assert (info["generate"], info["genproclimit"], info["hashespersec"]) == (False, 0, 0), info
    assert node.rpc("setgenerate", False, 4) is None
    assert node.rpc("getgenerate") is False
    assert node.rpc("getmininginfo")["genproclimit"] == 4
    assert node.rpc("setgenerate", False) is None
    assert node.rpc("getmininginfo")["genproclimit"] == 4
    assert listener.stop() == 0 and dialer.stop() == 0


def generation_switches_on_and_off(test):
    listener, dialer = framework.connected_pair(test)
    node = dialer
    assert node.rpc("setgenerate", True, 1) is None
    assert node.rpc("getgenerate") is True
    # The miner waits out the start of the chain, then measures over windows of 4 seconds.
    framework.wait_until(lambda: node.rpc("gethashespersec") > 0, "a hash rate", timeout=120)
    info = node.rpc("getmininginfo")
    assert (info["generate"], info["genproclimit"]) == (True, 1), info
    assert info["hashespersec"] > 0 and info["currentblocksize"] >= 1000, info

    assert node.rpc("setgenerate", False) is None
    assert node.rpc("getgenerate") is False
    framework.wait_until(lambda: node.rpc("gethashespersec") == 0, "the last miner to stop")
    assert node.rpc("getmininginfo")["genproclimit"] == 1  # kept without a second parameter
    assert listener.stop() == 0 and dialer.stop() == 0


if __name__ == "__main__":
    raise SystemExit(framework.main(each_node_lists_the_other, generation_switches_without_miners,
                                    generation_switches_on_and_off))
