#!/usr/bin/env python3
"""The status, chain, mining and peer query commands on one real node: a fresh chain, and the
fixture chain imported with -loadblock."""

import os

import framework

GETINFO_KEYS = ["version", "protocolversion", "walletversion", "balance", "blocks", "connections", "proxy",
                "difficulty", "testnet", "keypoololdest", "keypoolsize", "paytxfee", "mininput", "errors"]
MININGINFO_KEYS = ["blocks", "currentblocksize", "currentblocktx", "difficulty", "errors", "generate",
                   "genproclimit", "hashespersec", "networkhashps", "pooledtx", "testnet"]


def manifest_blocks(kind):
    """height -> (hash, previous hash) of the manifest's blocks of one kind."""
    blocks = {}
    with open(os.path.join(framework.CHAINS_DIR, "manifest.txt")) as f:
        for line in f:
            words = line.split()
            if len(words) >= 7 and words[0] == "block" and words[6] == kind:
                blocks[int(words[3])] = (words[4], words[5])
    return blocks


def manifest_tx(name):
    with open(os.path.join(framework.CHAINS_DIR, "manifest.txt")) as f:
        for line in f:
            words = line.split()
            if len(words) >= 3 and words[0] == "tx" and words[1] == name:
                return words[2]
    raise AssertionError("no transaction " + name + " in the manifest")


rpc_error = framework.rpc_error


def fresh_node_reports_the_genesis_chain(test):
    genesis = manifest_blocks("main")[1][1]
    node = framework.Node(test)
    node.start()
    node.wait_ready()

    info = node.rpc("getinfo")
    assert list(info) == GETINFO_KEYS, list(info)
    assert (info["version"], info["protocolversion"], info["blocks"]) == (70000, 60003, 0), info
    assert (info["connections"], info["proxy"], info["testnet"], info["errors"]) == (0, "", True, ""), info
    assert rpc_error(node, "getinfo", 1) == {
        "code": -1, "message": "getinfo\nReturns an object containing various state info."}

    assert node.rpc("getblockcount") == 0
    assert node.rpc("getblockhash", 0) == genesis
    block = node.rpc("getblock", genesis)
    assert (block["hash"], block["height"], block["confirmations"]) == (genesis, 0, 1), block
    assert "previousblockhash" not in block and "nextblockhash" not in block, block
    assert len(block["tx"]) == 1
    for height in (1, -1):
        assert rpc_error(node, "getblockhash", height) == {"code": -1, "message": "Block number out of range."}
    assert rpc_error(node, "getblock", "00" * 32) == {"code": -5, "message": "Block not found"}
    assert node.rpc("getrawmempool") == []

    assert node.rpc("getconnectioncount") == 0
    assert node.rpc("getpeerinfo") == []
    mining = node.rpc("getmininginfo")
    assert list(mining) == MININGINFO_KEYS, list(mining)
    assert (mining["blocks"], mining["pooledtx"], mining["generate"], mining["testnet"]) == (0, 0, False, True)
    assert node.rpc("getnetworkhashps") == 0
    assert node.rpc("gethashespersec") == 0

    # A limit of 0 leaves generation off whatever the switch says.
    assert node.rpc("setgenerate", True, 0) is None
    assert node.rpc("getgenerate") is False
    assert node.rpc("getmininginfo")["genproclimit"] == 0
    assert node.stop() == 0


def imported_chain_and_reorganisation(test):
    main, branch = manifest_blocks("main"), manifest_blocks("branch")
    node = framework.Node(test)
    node.start("-loadblock=" + os.path.join(framework.CHAINS_DIR, "testnet.dat"),
               "-loadblock=" + os.path.join(framework.CHAINS_DIR, "testnet-branch.dat"))
    node.wait_ready()

    # The branch outgrows the main chain from block 43 on.
    tip = max(branch)
    assert node.rpc("getblockcount") == tip
    assert node.rpc("getinfo")["blocks"] == tip
    for height in range(1, tip + 1):
        expected = main[height][0] if height <= 42 else branch[height][0]
        assert node.rpc("getblockhash", height) == expected, height

    aside = node.rpc("getblock", main[44][0])
    assert (aside["confirmations"], aside["height"]) == (0, 44), aside
    assert "nextblockhash" not in aside and aside["previousblockhash"] == main[43][0]
    top = node.rpc("getblock", branch[tip][0])
    assert top["confirmations"] == 1 and "nextblockhash" not in top
    assert node.rpc("getblock", main[1][0])["confirmations"] == tip

    # The main chain's transaction that the branch lacks went back to the pool.
    dropped = manifest_tx("reorg-dropped")
    assert node.rpc("getrawmempool") == [dropped]
    assert node.rpc("getmininginfo")["pooledtx"] == 1
    assert node.stop() == 0


def polling_getinfo_leaves_the_log_and_the_pool_alone(test):
    node = framework.Node(test)
    node.start()
    node.wait_ready()
    first = node.rpc("getinfo")
    log_before = node.log()
    connection = framework.http.client.HTTPConnection("127.0.0.1", node.rpc_port, timeout=framework.WAIT_SECONDS)
    auth = framework.base64.b64encode(("%s:%s" % (framework.RPC_USER, framework.RPC_PASSWORD)).encode()).decode()
    try:
        for _ in range(1000):
            connection.request("POST", "/", '{"method": "getinfo", "params": [], "id": 1}',
                               {"Authorization": "Basic " + auth})
            info = framework.json.loads(connection.getresponse().read())["result"]
            assert (info["keypoololdest"], info["keypoolsize"]) == (first["keypoololdest"], first["keypoolsize"])
    finally:
        connection.close()
    # One line a call, the server's; none from the pool.
    added = node.log()[len(log_before):].splitlines()
    assert added.count("ThreadRPCServer method=getinfo") == 1000, len(added)
    others = [line for line in added if line != "ThreadRPCServer method=getinfo"]
    assert not [line for line in others if "keypool" in line], others[:20]
    assert len(others) < 10, others[:20]
    assert node.stop() == 0


if __name__ == "__main__":
    raise SystemExit(framework.main(fresh_node_reports_the_genesis_chain, imported_chain_and_reorganisation,
                                    polling_getinfo_leaves_the_log_and_the_pool_alone))
