#!/usr/bin/env python3
"""Slow: a payment from one node to another, mined into a block by the payee's own miner, shows
its confirmations on both sides."""

import framework
from sending import start_pair


def mined_payment_is_confirmed_on_both_sides(test):
    a, b = start_pair(test)
    b_address = b.rpc("getnewaddress")
    txid = a.rpc("sendtoaddress", b_address, 10)
    framework.wait_until(lambda: txid in b.rpc("getrawmempool"), "the payment in B's pool")

    assert b.rpc("setgenerate", True, -1) is None
    framework.wait_until(lambda: a.rpc("gettransaction", txid)["confirmations"] >= 1, "the payment in a block",
                         timeout=240)
    assert b.rpc("setgenerate", False) is None
    paid, received = a.rpc("gettransaction", txid), b.rpc("gettransaction", txid)
    assert paid["blockhash"] == received["blockhash"], (paid, received)
    assert received["confirmations"] >= 1 and received["amount"] == 10, received
    assert paid["amount"] == -10, paid
    assert received["details"] == [{"account": "", "address": b_address, "category": "receive", "amount": 10}]
    assert txid not in a.rpc("getrawmempool")
    assert b.stop() == 0 and a.stop() == 0


if __name__ == "__main__":
    raise SystemExit(framework.main(mined_payment_is_confirmed_on_both_sides))
