#!/usr/bin/env python3
"""A node that can't start says why on standard error and ends with exit code 1, in bounded time;
a stop it was asked for still ends with 0."""

import os
import socket
import subprocess

import framework


def folder_state(path):
    """Name, size and modification time of every file below path but the test's own output."""
    state = {}
    for root, _, files in os.walk(path):
        for name in files:
            if root == path and name in ("stdout.txt", "stderr.txt"):
                continue
            full = os.path.join(root, name)
            st = os.stat(full)
            state[os.path.relpath(full, path)] = (st.st_size, st.st_mtime_ns)
    return state


def run_plain(test, args, timeout=framework.WAIT_SECONDS):
    """Runs the executable with exactly these arguments: (exit code, stdout, stderr)."""
    process = subprocess.Popen([framework.TARMELOND] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               stdin=subprocess.DEVNULL)
    test.processes.append(process)
    out, err = process.communicate(timeout=timeout)
    return process.returncode, out.decode(), err.decode()


def rejected_configuration_line_ends_every_mode_with_1(test):
    node = framework.Node(test)
    with open(os.path.join(node.datadir, "tarmelon.conf"), "w") as f:
        f.write("rpcuser=someone\ntestnet\n")
    before = folder_state(node.datadir)
    expected = "Error reading configuration file: the options configuration file contains an invalid line 'testnet'\n"
    code, err = node.run_node()
    assert (code, err) == (1, expected), (code, err)
    code, out, err = node.run("getinfo")
    assert (code, out, err) == (1, "", expected), (code, out, err)
    # Nothing was written: not even the log or the lock.
    assert folder_state(node.datadir) == before


def port_options_that_are_not_ports(test):
    node = framework.Node(test)
    for option, value in [("-port", "abc"), ("-port", "70000"), ("-port", "0"), ("-rpcport", "abc"),
                          ("-rpcport", "99999"), ("-rpcport", "-1"), ("-rpcport", "")]:
        code, err = node.run_node("%s=%s" % (option, value))
        assert (code, err) == (1, "Tarmelon: Invalid port for %s=<port>: '%s' (a whole number from 1 to 65535)\n"
                               % (option, value)), (option, value, code, err)
    assert not os.path.exists(os.path.join(node.netdir, "peers.dat"))


def rpc_server_that_cannot_start_ends_the_node_with_1(test):
    node = framework.Node(test)
    code, out, err = run_plain(test, ["-datadir=" + node.datadir, "-testnet", "-rpcport=%d" % node.rpc_port,
                                      "-port=%d" % node.p2p_port, "-listen=0"] + framework.QUIET_NETWORK)
    assert code == 1, (code, err)
    assert "Error: To use tarmelond, you must set a rpcpassword in the configuration file:\n" in err, err

    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as holder:
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        holder.bind(("127.0.0.1", node.rpc_port))
        holder.listen(1)
        code, err = node.run_node()
    assert code == 1, (code, err)
    assert "Error: An error occured while setting up the RPC port %d for listening: " % node.rpc_port in err, err
    assert node.log().count("Tarmelon exited\n") == 2


def low_disk_at_start_ends_with_1(test):
    # A file system of 40 MiB, below the 50 MiB the node wants free, in a mount namespace of the
    # node's own; where the test can't make one it has nothing to show.
    mount_dir = os.path.join(test.tmpdir, "small")
    os.makedirs(mount_dir)
    if not framework.can_mount_private_tmpfs(mount_dir):
        print("no private tmpfs can be mounted here: low disk at start not shown")
        return
    node = framework.Node(test, datadir=mount_dir)
    script = "mount -t tmpfs -o size=40m tmpfs \"$0\" && exec \"$@\""
    process = subprocess.Popen(["unshare", "-m", "sh", "-c", script, mount_dir] + node.node_args([]),
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    test.processes.append(process)
    _, err = process.communicate(timeout=framework.WAIT_SECONDS)
    assert process.returncode == 1, (process.returncode, err)
    assert "Tarmelon: Warning: Disk space is low\n" in err.decode(), err


def wallet_file_that_cannot_be_opened_is_not_called_corrupt(test):
    node = framework.Node(test)
    node.start()
    node.wait_ready()
    assert node.stop() == 0
    wallet = os.path.join(node.netdir, "wallet.dat")
    moved = os.path.join(test.tmpdir, "wallet.dat")
    os.rename(wallet, moved)

    def expect(reason):
        code, err = node.run_node()
        assert code == 1, (reason, code, err)
        assert "Tarmelon: Error loading wallet.dat: the file %s\n" % reason in err, (reason, err)
        assert "corrupt" not in err, err

    os.mkdir(wallet)
    expect("cannot be read: Is a directory")
    os.rmdir(wallet)
    os.symlink("wallet.dat", wallet)
    expect("cannot be read: Too many levels of symbolic links")
    os.remove(wallet)

    # Mode 000: root reads any file, so as root the node runs as nobody on a folder of its own.
    os.rename(moved, wallet)
    os.chmod(wallet, 0)
    if os.geteuid() == 0:
        if subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "true"]).returncode != 0:
            print("cannot run the node as another user here: a wallet of mode 000 not shown")
            return
        for folder in (test.tmpdir, os.path.dirname(node.datadir)):
            os.chmod(folder, 0o711)
        for root, folders, files in os.walk(node.datadir):
            for name in [root] + [os.path.join(root, f) for f in folders + files]:
                os.chown(name, 65534, 65534)
        node.wrapper = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
    expect("cannot be read: Permission denied")
    # Readable once more, the same wallet loads.
    os.chmod(wallet, 0o600)
    node.start()
    node.wait_ready()
    assert node.stop() == 0


def asked_for_stops_still_end_with_0(test):
    node = framework.Node(test)
    # -printblock does what it was asked and stops.
    code, err = node.run_node("-printblock=c84f")
    assert (code, err) == (0, ""), (code, err)
    node.start()
    node.wait_ready()
    assert node.stop() == 0


if __name__ == "__main__":
    raise SystemExit(framework.main(rejected_configuration_line_ends_every_mode_with_1,
                                    port_options_that_are_not_ports,
                                    rpc_server_that_cannot_start_ends_the_node_with_1,
                                    low_disk_at_start_ends_with_1,
                                    wallet_file_that_cannot_be_opened_is_not_called_corrupt,
                                    asked_for_stops_still_end_with_0))
