"""Two connected nodes for the payment tests: A holds the fixture chain's coinbase keys on the
chain extended to maturity, B follows it with a wallet of its own."""

import os

import framework


def fixture(name):
    return os.path.join(framework.CHAINS_DIR, name)


def start_pair(test):
    """(A, B), connected, both at the tip of the mature chain, A's wallet holding the coins."""
    height, tip = framework.chain_tip("mature-manifest.txt", "testnet-mature.dat")
    a = framework.Node(test, "a", listen=True)
    a.start("-loadblock=" + fixture("testnet.dat"), "-loadblock=" + fixture("testnet-mature.dat"))
    a.wait_ready()
    a.wait_for_tip(height, tip)
    for _, secret, _ in framework.fixture_keys():
        assert a.rpc("importprivkey", secret) is None
    b = framework.Node(test, "b")
    b.start(*b.connect_args(a))
    b.wait_ready()
    b.wait_for_tip(height, tip)
    return a, b

