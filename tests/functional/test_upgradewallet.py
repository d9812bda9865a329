"""-upgradewallet with a number: the wallet may rise up to that format, and a number below the
format the wallet already has is refused at start-up."""

import framework


def upgrade_limit_at_and_below_the_wallet_format(test):
    node = framework.Node(test)
    node.start()
    node.wait_ready()
    version = node.rpc("getinfo")["walletversion"]
    assert node.stop() == 0

    # Exactly the wallet's own format: a clean start.
    node.start("-upgradewallet=%d" % version)
    node.wait_ready()
    assert "Allowing wallet upgrade up to %d\n" % version in node.log()
    assert node.rpc("getinfo")["walletversion"] == version
    assert node.stop() == 0
    assert "Cannot downgrade wallet" not in node.stderr() + node.log()

    # One below: refused, and start-up ends.
    _, err = node.run_node("-upgradewallet=%d" % (version - 1))
    assert "Cannot downgrade wallet" in err, err


if __name__ == "__main__":
    raise SystemExit(framework.main(upgrade_limit_at_and_below_the_wallet_format))
