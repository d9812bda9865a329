#!/usr/bin/env python3
"""Accounts and their addresses on one real node: the current address of an account, labels
moved between accounts, the order of an account's addresses, and the balance and listing
commands over a wallet that has labels but no coins."""

import hashlib

import framework

rpc_error = framework.rpc_error

BASE58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"
SCRIPT_ADDRESS_TEST = 196


def base58check_encode(payload):
    data = payload + hashlib.sha256(hashlib.sha256(payload).digest()).digest()[:4]
    n = int.from_bytes(data, "big")
    text = ""
    while n:
        n, digit = divmod(n, 58)
        text = BASE58[digit] + text
    return "1" * (len(data) - len(data.lstrip(b"\0"))) + text


def base58check_decode(text):
    n = 0
    for c in text:
        n = n * 58 + BASE58.index(c)
    body = n.to_bytes((n.bit_length() + 7) // 8, "big")
    data = b"\0" * (len(text) - len(text.lstrip("1"))) + body
    assert hashlib.sha256(hashlib.sha256(data[:-4]).digest()).digest()[:4] == data[-4:], text
    return data[:-4]


def book_order(address):
    """Key ids before script ids, each as the 160-bit number its 20 bytes hold (least
    significant first)."""
    data = base58check_decode(address)
    return (data[0] == SCRIPT_ADDRESS_TEST, int.from_bytes(data[1:], "little"))


def current_address_and_labels(test):
    node = framework.Node(test)
    node.start()
    node.wait_ready()

    first = node.rpc("getaccountaddress", "a")
    assert node.rpc("getaccountaddress", "a") == first
    assert node.rpc("getaccount", first) == "a"
    other = node.rpc("getnewaddress", "a")
    assert other != first and node.rpc("getaccountaddress", "a") == first

    # Moving the current address away gives the account a new one.
    assert node.rpc("setaccount", first, "b") is None
    assert node.rpc("getaccount", first) == "b"
    current = node.rpc("getaccountaddress", "a")
    assert current not in (first, other), current
    assert node.rpc("getaddressesbyaccount", "b") == [first]

    # Script addresses (here foreign ones: any valid address can be labelled) come after keys.
    scripts = [base58check_encode(bytes([SCRIPT_ADDRESS_TEST]) + bytes([i] * 20)) for i in (7, 1)]
    for address in scripts:
        assert node.rpc("setaccount", address, "a") is None
    listed = node.rpc("getaddressesbyaccount", "a")
    assert sorted(listed) == sorted([other, current] + scripts), listed
    assert listed == sorted(listed, key=book_order), listed
    assert listed[-2:] == [scripts[1], scripts[0]], listed

    assert node.rpc("setaccount", other) is None
    assert node.rpc("getaccount", other) == ""
    assert node.rpc("getaccount", base58check_encode(bytes([113]) + bytes(20))) == ""
    for method, params, error in [
            ("setaccount", ["x", "a"], {"code": -5, "message": "Invalid Tarmelon address"}),
            ("getaccount", [base58check_encode(bytes([31]) + bytes(20))],  # a main-network address
             {"code": -5, "message": "Invalid Tarmelon address"}),
            ("getaccountaddress", ["*"], {"code": -11, "message": "Invalid account name"}),
            ("getaddressesbyaccount", [1], {"code": -1, "message": "value is type int, expected str"})]:
        assert rpc_error(node, method, *params) == error, (method, params)

    # The current address is kept in the wallet file.
    assert node.stop() == 0
    node.start()
    node.wait_ready()
    assert node.rpc("getaccountaddress", "a") == current
    assert node.rpc("getaccount", first) == "b"

    # No coins: every figure is 0, and own labels show up as accounts; the foreign script
    # addresses only in the listing that includes empty entries.
    assert node.rpc("getbalance") == 0
    assert node.rpc("getbalance", "*", 0) == 0 and node.rpc("getbalance", "a") == 0
    assert node.rpc("getreceivedbyaddress", current, 0) == 0
    assert node.rpc("getreceivedbyaddress", scripts[0]) == 0
    assert node.rpc("getreceivedbyaccount", "b") == 0
    accounts = node.rpc("listaccounts")
    assert {"a", "b", ""} <= set(accounts) and set(accounts.values()) == {0}, accounts
    assert node.rpc("listreceivedbyaddress") == []
    received = node.rpc("listreceivedbyaddress", 0, True)
    assert {e["address"] for e in received} >= set(listed + [first]), received
    assert all(e["amount"] == 0 and e["confirmations"] == 0 for e in received), received
    assert [e["address"] for e in received] == sorted((e["address"] for e in received), key=book_order)
    by_account = node.rpc("listreceivedbyaccount", 1, True)
    assert [e["account"] for e in by_account] == sorted({e["account"] for e in received}), by_account
    assert node.rpc("listunspent") == [] and node.rpc("listunspent", 0, 999999) == []
    assert rpc_error(node, "listunspent", "1") == {"code": -3, "message": "Expected type int, got str"}
    assert node.stop() == 0


if __name__ == "__main__":
    raise SystemExit(framework.main(current_address_and_labels))
