#!/usr/bin/env python3
"""Payments from one node to another: the payment reaches the other node's pool with its comments
kept by the payer; refused payments pay nothing; moves between accounts and the fee setting."""

import re

import framework
from sending import start_pair


def payment_reaches_the_other_node_and_refusals_pay_nothing(test):
    a, b = start_pair(test)
    b_address = b.rpc("getnewaddress")

    txid = a.rpc("sendtoaddress", b_address, 10, "for the bike", "Bob")
    assert re.fullmatch("[0-9a-f]{64}", txid), txid
    framework.wait_until(lambda: txid in b.rpc("getrawmempool"), "the payment in B's pool")
    tx = a.rpc("gettransaction", txid)
    assert tx["comment"] == "for the bike" and tx["to"] == "Bob", tx
    assert tx["amount"] == -10 and tx["confirmations"] == 0, tx

    balance = a.rpc("getbalance")
    pool = sorted(a.rpc("getrawmempool"))
    listed = a.rpc("listtransactions", "*", 1000)
    # The same address twice: json.dumps can't write that object.
    try:
        a.rpc_text("sendmany", '["", {"%s": 1, "%s": 2}]' % (b_address, b_address))
        raise AssertionError("sendmany paid an address given twice")
    except framework.RPCError as e:
        assert e.error == {"code": -8, "message": "Invalid parameter, duplicated address: " + b_address}, e.error
    insufficient = {"code": -6, "message": "Account has insufficient funds"}
    assert framework.rpc_error(a, "sendfrom", "", b_address, a.rpc("getbalance", "") + 1) == insufficient
    assert framework.rpc_error(a, "sendfrom", "savings", b_address, 1) == insufficient
    assert a.rpc("getbalance") == balance
    assert sorted(a.rpc("getrawmempool")) == pool
    assert a.rpc("listtransactions", "*", 1000) == listed

    # No balance is checked: the source goes below zero.
    assert a.rpc("move", "a", "b", 10) is True
    accounts = a.rpc("listaccounts")
    assert accounts["a"] == -10 and accounts["b"] == 10, accounts
    assert a.rpc("getbalance") == balance

    assert framework.rpc_error(a, "settxfee", -1) == {"code": -3, "message": "Invalid amount"}
    assert a.rpc("settxfee", 0.25) is True and a.rpc("getinfo")["paytxfee"] == 0.25
    assert a.rpc("settxfee", 0) is True and a.rpc("getinfo")["paytxfee"] == 0
    assert b.stop() == 0 and a.stop() == 0


if __name__ == "__main__":
    raise SystemExit(framework.main(payment_reaches_the_other_node_and_refusals_pay_nothing))
