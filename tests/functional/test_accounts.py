#!/usr/bin/env python3
"""Accounts and their addresses on one real node: the current address of an account, labels
moved between accounts, the order of an account's addresses, and the balance and listing
commands over a wallet that has labels but no coins, and over the fixture chain's coins once its
coinbase keys are imported under labels."""

import hashlib
import os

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


def close(a, b):
    """Amounts are doubles of whole base units: equal to the last unit."""
    return abs(a - b) < 0.5e-8


def start_with_fixture_coins(node):
    """The node on the fixture chain (heights 1 to 65), its wallet holding the coinbase keys,
    each labelled "fixture-<name>"; account -> address."""
    node.start(*["-loadblock=" + os.path.join(framework.CHAINS_DIR, name)
                 for name in ("testnet.dat", "testnet-mature.dat")])
    node.wait_ready()
    framework.wait_until(lambda: node.rpc("getblockcount") == 65, "the fixture chain")
    addresses = {}
    for name, secret, _ in framework.fixture_keys():
        assert node.rpc("importprivkey", secret, "fixture-" + name) is None
        [addresses["fixture-" + name]] = node.rpc("getaddressesbyaccount", "fixture-" + name)
    return addresses


def fixture_coins_under_accounts(test):
    node = framework.Node(test)
    addresses = start_with_fixture_coins(node)

    # Nothing was sent from this wallet and everything is confirmed: the unspent coins, the
    # ledger of every account and the sum of the accounts agree.
    balance = node.rpc("getbalance")
    unspent = node.rpc("listunspent")
    accounts = node.rpc("listaccounts")
    assert balance > 0 and unspent, (balance, unspent)
    assert close(node.rpc("getbalance", "*"), balance) and close(node.rpc("getbalance", "*", 0), balance)
    assert close(sum(e["amount"] for e in unspent), balance), unspent
    assert close(sum(accounts.values()), balance), accounts
    assert set(accounts) == {""} | set(addresses), accounts

    # Mined coins belong to the default account alone and are never "received"; each key's
    # account received exactly what its address did.
    assert close(node.rpc("getbalance", ""), accounts[""]) and accounts[""] > 0
    assert node.rpc("getreceivedbyaccount", "") == 0
    by_account = {e["account"]: e for e in node.rpc("listreceivedbyaccount", 1, True)}
    assert set(by_account) == {""} | set(addresses), by_account  # "" labels the default key
    by_address = {e["address"]: e for e in node.rpc("listreceivedbyaddress", 1, True)}
    for account, address in addresses.items():
        received = node.rpc("getreceivedbyaddress", address)
        assert received == node.rpc("getreceivedbyaccount", account) == by_account[account]["amount"]
        assert close(node.rpc("getbalance", account), received) and close(accounts[account], received)
        entry = by_address[address]
        assert (entry["account"], entry["amount"]) == (account, received), entry
        assert entry["confirmations"] == by_account[account]["confirmations"], (entry, by_account[account])
        assert (entry["confirmations"] > 0) == (received > 0), entry
    # Accounts without payments only with includeempty.
    assert {e["account"] for e in node.rpc("listreceivedbyaccount")} == \
        {a for a, e in by_account.items() if e["amount"] > 0}

    # Depth windows of listunspent: inclusive at both ends, empty when crossed.
    depths = sorted(e["confirmations"] for e in unspent)
    assert len(node.rpc("listunspent", depths[-1], depths[-1])) == depths.count(depths[-1])
    assert len(node.rpc("listunspent", 1, depths[0])) == depths.count(depths[0])
    assert node.rpc("listunspent", depths[-1] + 1) == [] and node.rpc("listunspent", 5, 4) == []
    assert node.rpc("listunspent", 0) == unspent
    for e in unspent:
        assert list(e) == ["txid", "vout", "scriptPubKey", "amount", "confirmations"], e
    assert node.stop() == 0


def payment_to_the_current_address(test):
    node = framework.Node(test)
    start_with_fixture_coins(node)
    before = node.rpc("getbalance", "*")
    before_default = node.rpc("getbalance", "")

    # A payment to the current address, even unconfirmed, makes the account move on.
    first = node.rpc("getaccountaddress", "a")
    assert node.rpc("getaccountaddress", "a") == first
    node.rpc("sendtoaddress", first, 12.5)
    current = node.rpc("getaccountaddress", "a")
    assert current != first
    assert node.rpc("getaccountaddress", "a") == current

    # Received amounts wait for their depth; what was sent, and its fee, leave at once.
    fee = before - node.rpc("getbalance", "*", 0)
    assert 0 <= fee < 1, fee
    assert close(node.rpc("getbalance", "*"), before - 12.5 - fee)
    assert close(node.rpc("getbalance", ""), before_default - 12.5 - fee)
    assert (node.rpc("getbalance", "a"), node.rpc("getbalance", "a", 0)) == (0, 12.5)
    assert (node.rpc("getreceivedbyaddress", first), node.rpc("getreceivedbyaddress", first, 0)) == (0, 12.5)
    assert (node.rpc("getreceivedbyaccount", "a"), node.rpc("getreceivedbyaccount", "a", 0)) == (0, 12.5)
    assert {"address": first, "account": "a", "amount": 12.5, "confirmations": 0} in \
        node.rpc("listreceivedbyaddress", 0)
    assert {"account": "a", "amount": 12.5, "confirmations": 0} in node.rpc("listreceivedbyaccount", 0)
    accounts = node.rpc("listaccounts", 0)
    assert accounts["a"] == 12.5 and close(accounts[""], before_default - 12.5 - fee), accounts
    assert "a" in node.rpc("listaccounts") and node.rpc("listaccounts")["a"] == 0

    # The payment and its change are unspent but unconfirmed.
    fresh = [e for e in node.rpc("listunspent", 0) if e["confirmations"] == 0]
    assert len(fresh) == 2 and 12.5 in [e["amount"] for e in fresh], fresh
    assert all(e["confirmations"] > 0 for e in node.rpc("listunspent"))
    assert node.rpc("setmininput", 13) is True
    after = node.rpc("listunspent", 0, 0)
    assert [e["amount"] for e in after] == [e["amount"] for e in fresh if e["amount"] >= 13], (fresh, after)

    # Moves are part of the ledgers, and may leave an account below zero.
    assert node.rpc("move", "a", "b", 20) is True
    assert (node.rpc("getbalance", "a", 0), node.rpc("getbalance", "b")) == (-7.5, 20)
    accounts = node.rpc("listaccounts")
    assert (accounts["a"], accounts["b"]) == (-20, 20), accounts
    assert close(node.rpc("getbalance", "*"), before - 12.5 - fee)
    assert node.stop() == 0


def locked_wallet_without_pool_keys(test):
    """An encrypted, locked wallet whose key pool is empty hands out only addresses it already
    gave an account."""
    node = framework.Node(test)
    node.start("-keypool=0")
    node.wait_ready()
    kept = node.rpc("getaccountaddress", "kept")
    assert node.rpc("encryptwallet", "pw").startswith("wallet encrypted")
    assert node.wait_exit() == 0
    node.start("-keypool=0")
    node.wait_ready()

    assert node.rpc("getaccountaddress", "kept") == kept
    out_of_keys = {"code": -12, "message": "Error: Keypool ran out, please call keypoolrefill first"}
    assert rpc_error(node, "getnewaddress", "fresh") == out_of_keys
    assert rpc_error(node, "getaccountaddress", "fresh") == out_of_keys
    # Moving the kept address would need a new key for its account first: the label stays.
    assert rpc_error(node, "setaccount", kept, "other") == out_of_keys
    assert node.rpc("getaccount", kept) == "kept"
    assert node.rpc("getaddressesbyaccount", "fresh") == []
    assert node.stop() == 0


if __name__ == "__main__":
    raise SystemExit(framework.main(current_address_and_labels, fixture_coins_under_accounts,
                                    payment_to_the_current_address, locked_wallet_without_pool_keys))
