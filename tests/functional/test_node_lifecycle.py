#!/usr/bin/env python3
"""A node's life from a fresh data directory: start-up, the client mode of the same executable,
the stop command, the usage text and the entry's early exits."""

import os
import signal
import socket
import subprocess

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


def file_bytes(node, file_name):
    with open(os.path.join(node.netdir, file_name), "rb") as f:
        return f.read()


def stop_at_any_moment_of_loading_keeps_the_chain(test):
    """A stop during start-up ends the node without writing what a clean run would not: no new
    genesis block, no new best chain; the next start holds the whole chain."""
    template = framework.stopped_node_with_chain(test)
    # Through the seam that raises the stop signal at one moment of the loading.
    for moment in ("index:0", "index:20", "index:end", "wallet"):
        node = framework.node_on_copy(test, template, moment.replace(":", "-"))
        blocks = file_bytes(node, "blk0001.dat")
        code, err = node.run_node("-stoploadtest=" + moment)
        assert (code, err) == (0, ""), (moment, code, err)
        log = node.log()[node.log_start:]
        assert "Shutdown requested. Exiting.\n" in log, (moment, log)
        assert "SetBestChain: new best" not in log and "block.GetHash() = " not in log, (moment, log)
        assert file_bytes(node, "blk0001.dat") == blocks, moment
        framework.assert_holds_chain(node)
    # Real signals at moments no seam marks: as soon as the process runs, and once the loading
    # has begun; also from a parent that ignores them, whose ignored disposition the node
    # inherits. Each ends the node in bounded time through the shutdown.
    for sig in (signal.SIGTERM, signal.SIGINT):
        for when in ("at once", "at once, parent ignoring it", "while loading"):
            node = framework.node_on_copy(test, template, "%s-%s" % (sig.name, when.replace(" ", "-").replace(",", "")))
            if "ignoring" in when:
                with open(node.stderr_path, "ab") as err:
                    node.process = subprocess.Popen(node.node_args([]), stdout=subprocess.DEVNULL, stderr=err,
                                                    stdin=subprocess.DEVNULL,
                                                    preexec_fn=lambda: signal.signal(sig, signal.SIG_IGN))
                test.processes.append(node.process)
            else:
                node.start()
            if when == "while loading":
                framework.wait_until(lambda: "Loading block index..." in node.log()[node.log_start:],
                                     "the loading of " + node.name)
            elif "ignoring" in when:
                # Before main the process can't see the signal, which its disposition then drops.
                framework.wait_until(lambda: catches(node.process.pid, sig), "the node to catch " + sig.name)
            node.signal(sig)
            code = node.wait_exit()
            # A signal before main ends the process by its default action.
            assert code == 0 or (when == "at once" and code == -sig), (sig.name, when, code, node.stderr())
            framework.assert_holds_chain(node)


def catches(pid, sig):
    """Whether process pid has a handler for the signal (its caught-signal mask says so)."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("SigCgt:"):
                return bool(int(line.split()[1], 16) & (1 << (sig - 1)))
    return False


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
                                    sigterm_stops_the_node_cleanly, stop_at_any_moment_of_loading_keeps_the_chain,
                                    listening_node_accepts_on_loopback))
