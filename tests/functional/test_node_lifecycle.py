#!/usr/bin/env python3
"""A node's life from a fresh data directory: start-up, the client mode of the same executable,
the stop command, the usage text and the entry's early exits."""

import os
import signal
import socket

import framework


def fresh_node_answers_help_and_stop_through_client_mode(test):
    node = framework.Node(test)
    node.start()
    node.wait_ready()
    log = node.log()
    assert "Invalid or missing peers.dat; recreating\n" in log
    assert "Loaded 0 addresses from peers.dat  " in log

    code, out, err = node.run("help")
    assert code == 0, (code, err)
    assert err == ""
    assert "\nstop\n" in out and out.endswith("\n"), out

    code, out, err = node.run("help", "nosuchcommand")
    assert (code, out) == (0, "help: unknown command: nosuchcommand\n"), (code, out, err)

    code, out, err = node.run("nosuchcommand")
    # The process shows the low 8 bits of the code 32601.
    assert code == 32601 % 256, code
    assert err == 'error: {"code":-32601,"message":"Method not found"}\n', err

    code, out, err = node.run("stop")
    assert (code, out, err) == (0, "Tarmelon server has now stopped running!\n", ""), (code, out, err)
    assert node.wait_exit() == 0
    assert node.log().count("Tarmelon exited\n") == 1
    # The network ran, so its address file was written.
    assert os.path.exists(os.path.join(node.netdir, "peers.dat"))


def client_failures_exit_with_87(test):
    node = framework.Node(test)
    # Nothing listens on the node's RPC port.
    code, out, err = node.run("getinfo")
    assert (code, out, err) == (87, "", "error: couldn't connect to server\n"), (code, out, err)
    code, out, err = node.run("-rpcpassword=wrong", "getinfo")
    assert code == 87
    code, out, err = node.run("setgenerate", "1")
    assert (code, err) == (87, "error: value is type int, expected bool\n"), (code, err)


def usage_text_and_exit_code(test):
    with open(os.path.join(framework.SOURCE_DIR, "tests", "data", "usage.txt")) as f:
        golden = f.read()
    node = framework.Node(test)
    code, out, err = node.run("-?", "getinfo")
    assert (code, out) == (1, ""), code
    assert err == golden
    code, out, err = node.run("--help")
    assert (code, err) == (1, golden)


def missing_data_directory(test):
    missing = os.path.join(test.tmpdir, "missing")
    node = framework.Node(test)
    code, out, err = node.run("-datadir=" + missing, "-?")
    assert (code, out, err) == (1, "", "Error: Specified directory does not exist\n"), (code, out, err)
    assert not os.path.exists(missing)
    # Nothing was written beside it either.
    assert not os.path.exists(os.path.join(os.getcwd(), "db.log"))


def failed_start_up_exits_1_and_writes_no_address_file(test):
    node = framework.Node(test)
    code, err = node.run_node("-paytxfee=lots")
    assert (code, err) == (1, "Tarmelon: Invalid amount for -paytxfee=<amount>: 'lots'\n"), (code, err)
    # Before the lock is held nothing reaches the data directory, the log included.
    assert not os.path.exists(node.netdir)
    code, err = node.run_node("-paytxfee=25.00000001", "-socks=3")
    assert code == 1
    assert err == ("Tarmelon: Warning: -paytxfee is set very high. This is the transaction fee you will pay if you "
                   "send a transaction.\nTarmelon: Unknown -socks proxy version requested: 3\n"), err
    assert not os.path.exists(os.path.join(node.netdir, "peers.dat"))
    # The warning, shown before the lock was taken, reaches the log once it is.
    log = node.log()
    assert log.index("Tarmelon: Warning: -paytxfee is set very high.") < log.index("Tarmelon: Unknown -socks")
    assert log.count("Tarmelon exited\n") == 1


def sigterm_stops_the_node_cleanly(test):
    node = framework.Node(test)
    node.start()
    node.wait_ready()
    node.signal(signal.SIGTERM)
    assert node.wait_exit() == 0
    log = node.log()
    assert log.count("Tarmelon exited\n") == 1
    assert "DBFlush(true) ended" in log
    # The next start finds the same chain.
    node.start()
    node.wait_ready()
    assert node.stop() == 0


def listening_node_accepts_on_loopback(test):
    node = framework.Node(test, listen=True)
    node.start()
    node.wait_ready()
    with socket.create_connection(("127.0.0.1", node.p2p_port), timeout=framework.WAIT_SECONDS):
        pass
    # A second node may not take the same port: its error is shown and nothing else is bound.
    other = framework.Node(test, "other", listen=True)
    other.p2p_port = node.p2p_port
    code, err = other.run_node()
    assert code == 1
    assert ("Tarmelon: Unable to bind to 127.0.0.1:%d on this computer. Tarmelon is probably already running.\n"
            "Tarmelon: Failed to listen on any port. Use -listen=0 if you want this.\n" % node.p2p_port) == err, err
    assert node.stop() == 0


if __name__ == "__main__":
    raise SystemExit(framework.main(fresh_node_answers_help_and_stop_through_client_mode,
                                    client_failures_exit_with_87, usage_text_and_exit_code,
                                    missing_data_directory, failed_start_up_exits_1_and_writes_no_address_file,
                                    sigterm_stops_the_node_cleanly,
                                    listening_node_accepts_on_loopback))
