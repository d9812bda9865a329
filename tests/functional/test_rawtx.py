#!/usr/bin/env python3
"""Slow: a raw transaction between two connected nodes. A lists a coin of the fixture chain,
builds a transaction spending it with createrawtransaction, signs it with signrawtransaction
(with its wallet's keys, and with a key list that no log may show) and submits it with
sendrawtransaction; it reaches B's memory pool. B's miner then puts it in a block, after which
sending it again names that block."""

import os

import framework

rpc_error = framework.rpc_error

FEE = 1.0


def start_on_extended_chain(node, *extra):
    node.start(*(["-loadblock=" + os.path.join(framework.CHAINS_DIR, name)
                  for name in ("testnet.dat", "testnet-mature.dat")] + list(extra)))
    node.wait_ready()
    framework.wait_until(lambda: node.rpc("getblockcount") == 65, node.name + " on the fixture chain")


def raw_transaction_reaches_the_other_node_and_a_block(test):
    a = framework.Node(test, "a", listen=True)
    start_on_extended_chain(a)
    b = framework.Node(test, "b")
    start_on_extended_chain(b, *b.connect_args(a))
    framework.wait_until(lambda: a.rpc("getconnectioncount") == 1, "the two nodes to connect")

    secrets = [secret for _, secret, _ in framework.fixture_keys()]
    for secret in secrets:
        assert a.rpc("importprivkey", secret) is None
    coin = max(a.rpc("listunspent"), key=lambda e: (e["confirmations"], e["amount"]))
    destination = b.rpc("getnewaddress")
    amount = round(coin["amount"] - FEE, 8)

    raw = a.rpc("createrawtransaction", [{"txid": coin["txid"], "vout": coin["vout"]}], {destination: amount})
    decoded = a.rpc("decoderawtransaction", raw)
    assert [(i["txid"], i["vout"], i["scriptSig"]["hex"]) for i in decoded["vin"]] == \
        [(coin["txid"], coin["vout"], "")], decoded
    assert [(o["value"], o["scriptPubKey"]["addresses"]) for o in decoded["vout"]] == \
        [(amount, [destination])], decoded

    # The wallet's keys, and the same keys handed in, both complete it.
    signed = a.rpc("signrawtransaction", raw)
    assert signed["complete"] is True, signed
    by_list = a.rpc("signrawtransaction", raw, [], secrets)
    assert by_list["complete"] is True, by_list
    assert a.rpc("decoderawtransaction", by_list["hex"])["vin"][0]["scriptSig"]["hex"] != "", by_list
    assert a.rpc("signrawtransaction", raw, [], [])["complete"] is False

    txid = a.rpc("sendrawtransaction", signed["hex"])
    assert txid == a.rpc("decoderawtransaction", signed["hex"])["txid"], txid
    framework.wait_until(lambda: txid in b.rpc("getrawmempool"), "the transaction in B's pool")
    pooled = b.rpc("getrawtransaction", txid, 1)
    assert list(pooled) == ["hex", "txid", "version", "locktime", "vin", "vout"], pooled
    assert pooled["hex"] == signed["hex"]

    # B mines until a block holds it; A learns that block.
    assert b.rpc("setgenerate", True, -1) is None
    framework.wait_until(lambda: "blockhash" in a.rpc("getrawtransaction", txid, 1), "a block with the transaction",
                         timeout=240)
    assert b.rpc("setgenerate", False) is None
    mined = a.rpc("getrawtransaction", txid, 1)
    assert list(mined) == ["hex", "txid", "version", "locktime", "vin", "vout", "blockhash", "confirmations",
                           "time"], mined
    assert mined["confirmations"] >= 1
    assert a.rpc("getblock", mined["blockhash"])["time"] == mined["time"]
    assert rpc_error(a, "sendrawtransaction", signed["hex"]) == \
        {"code": -5, "message": "transaction already in block " + mined["blockhash"]}

    assert b.stop() == 0 and a.stop() == 0
    for secret in secrets:
        assert secret not in a.log(), secret


if __name__ == "__main__":
    raise SystemExit(framework.main(raw_transaction_reaches_the_other_node_and_a_block))
