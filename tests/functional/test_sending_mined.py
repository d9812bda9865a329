#!/usr/bin/env python3
"""Slow: a payment from one node to another, mined into a block by an outside miner
(tests/functional/outside_miner.py) from the payee's template, shows its confirmations on both
sides."""

import framework
import outside_miner
from sending import start_pair


def mined_payment_is_confirmed_on_both_sides(test):
    a, b = start_pair(test)
    b_address = b.rpc("getnewaddress")
    txid = a.rpc("sendtoaddress", b_address, 10)
    framework.wait_until(lambda: txid in b.rpc("getrawmempool"), "the payment in B's pool")

    template = outside_miner.wait_for_work(b, "getblocktemplate")
    assert txid in [entry["hash"] for entry in template["transactions"]], template["transactions"]
    outside_miner.mine_template_block(b)
    framework.wait_until(lambda: a.rpc("gettransaction", txid)["confirmations"] == 1, "the payment in a block at A")
    paid, received = a.rpc("gettransaction", txid), b.rpc("gettransaction", txid)
    assert received["confirmations"] == 1 and paid["blockhash"] == received["blockhash"], (paid, received)
    assert received["amount"] == 10 and paid["amount"] == -10, (paid, received)
    assert received["details"] == [{"account": "", "address": b_address, "category": "receive", "amount": 10}]
    assert txid not in a.rpc("getrawmempool") and txid not in b.rpc("getrawmempool")
    assert b.stop() == 0 and a.stop() == 0


if __name__ == "__main__":
    raise SystemExit(framework.main(mined_payment_is_confirmed_on_both_sides))
