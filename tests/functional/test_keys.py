#!/usr/bin/env python3
"""Keys and addresses across two real nodes: the fixture chain's coinbase keys exported from one
node and imported into another, which then holds their coins; messages signed on one node and
verified on the other; what validateaddress tells of own, foreign and multisignature addresses."""

import os

import framework

rpc_error = framework.rpc_error


fixture_keys = framework.fixture_keys


def start_on_fixture_chain(node):
    height, _ = framework.chain_tip("manifest.txt", "testnet.dat")
    node.start("-loadblock=" + os.path.join(framework.CHAINS_DIR, "testnet.dat"))
    node.wait_ready()
    assert "nBestHeight = %d\n" % height in node.log()


def coinbase_keys_move_with_their_coins(test):
    a = framework.Node(test, "a")
    b = framework.Node(test, "b")
    start_on_fixture_chain(a)
    start_on_fixture_chain(b)
    assert b.rpc("getinfo")["balance"] == 0

    # A takes the manifest's secrets, and gives back exactly those texts.
    addresses = {}
    for name, secret, pubkey in fixture_keys():
        assert a.rpc("importprivkey", secret, "fixture-" + name) is None
        [address] = a.rpc("getaddressesbyaccount", "fixture-" + name)
        info = a.rpc("validateaddress", address)
        assert (info["ismine"], info["pubkey"], info["iscompressed"]) == (True, pubkey, len(pubkey) == 66), info
        assert a.rpc("dumpprivkey", address) == secret
        addresses[name] = address
    balance = a.rpc("getinfo")["balance"]
    assert balance > 0

    # B rescans for each key A dumps, and ends with the same coins.
    for name, address in addresses.items():
        assert b.rpc("importprivkey", a.rpc("dumpprivkey", address), "from-a") is None
        assert b.rpc("validateaddress", address)["account"] == "from-a"
    assert b.rpc("getinfo")["balance"] == balance

    # A second import is refused by the wallet file, after the label has moved.
    name, secret, _ = fixture_keys()[1]
    assert rpc_error(b, "importprivkey", secret, "again") == {"code": -4, "message": "Error adding key to wallet"}
    assert b.rpc("validateaddress", addresses[name])["account"] == "again"
    assert b.rpc("getinfo")["balance"] == balance

    # The secrets went in and out of both nodes, and into neither log.
    assert b.stop() == 0
    assert a.stop() == 0
    for _, secret, _ in fixture_keys():
        assert secret not in a.log() and secret not in b.log(), secret


def messages_and_addresses_across_nodes(test):
    a = framework.Node(test, "a")
    b = framework.Node(test, "b")
    a.start()
    b.start()
    a.wait_ready()
    b.wait_ready()

    own = a.rpc("getnewaddress")
    for message in ["hello", ""]:
        signature = a.rpc("signmessage", own, message)
        assert b.rpc("verifymessage", own, signature, message) is True
        assert b.rpc("verifymessage", own, signature, message + "!") is False
    assert rpc_error(b, "verifymessage", own, "A", "hello") == {"code": -5, "message": "Malformed base64 encoding"}

    info = a.rpc("validateaddress", own)
    assert list(info) == ["isvalid", "address", "ismine", "isscript", "pubkey", "iscompressed", "account"], info
    assert (info["isvalid"], info["address"], info["ismine"], info["isscript"], info["account"]) == (
        True, own, True, False, ""), info

    foreign = b.rpc("getnewaddress")
    foreign_pubkey = b.rpc("validateaddress", foreign)["pubkey"]
    a.rpc("setaccount", foreign, "friend")
    assert a.rpc("validateaddress", foreign) == {"isvalid": True, "address": foreign, "ismine": False,
                                                 "account": "friend"}

    joint = a.rpc("addmultisigaddress", 2, [own, foreign_pubkey], "joint")
    info = a.rpc("validateaddress", joint)
    assert list(info) == ["isvalid", "address", "ismine", "isscript", "script", "addresses", "sigsrequired",
                          "account"], info
    assert info == {"isvalid": True, "address": joint, "ismine": True, "isscript": True, "script": "multisig",
                    "addresses": [own, foreign], "sigsrequired": 2, "account": "joint"}, info
    assert a.rpc("addmultisigaddress", 2, [own, foreign_pubkey], "renamed") == joint
    assert a.rpc("validateaddress", joint)["account"] == "renamed"
    # B holds neither the script nor its label.
    assert b.rpc("validateaddress", joint) == {"isvalid": True, "address": joint, "ismine": False}
    assert b.stop() == 0
    assert a.stop() == 0


if __name__ == "__main__":
    raise SystemExit(framework.main(coinbase_keys_move_with_their_coins, messages_and_addresses_across_nodes))
