"""The framework's ports: outside the ephemeral range, never shared between test processes, and a
node that loses one at start-up is started again on another, a bounded number of times."""

import socket
import subprocess
import sys
import os

import framework

RPC_TAKEN = "setting up the RPC port %d for listening: bind: Address already in use"
P2P_TAKEN = "Unable to bind to 127.0.0.1:%d on this computer. Tarmelon is probably already running."


def held_port(port, listen=True):
    """A socket of this process on 127.0.0.1:port; one that doesn't listen refuses the RPC probes
    at once instead of leaving them unanswered."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.bind(("127.0.0.1", port))
    if listen:
        sock.listen(1)
    return sock


def ports_are_below_the_ephemeral_range_and_owned_by_one_process(test):
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        ephemeral_low, ephemeral_high = (int(word) for word in f.read().split())
    ports = [framework.free_port() for _ in range(20)]
    assert len(set(ports)) == len(ports), ports
    assert all(1024 <= port and not ephemeral_low <= port <= ephemeral_high for port in ports), ports

    # Another test process can't claim any of them, but can claim others.
    child = subprocess.run([sys.executable, "-c", "import sys, framework\n"
                            "print([framework.claim_port(p) for p in map(int, sys.argv[1:])], framework.free_port())"]
                           + [str(port) for port in ports], capture_output=True, text=True, timeout=framework.WAIT_SECONDS,
                           cwd=os.path.dirname(os.path.abspath(__file__)))
    claims, other = child.stdout.rsplit(" ", 1)
    assert claims == "[" + ", ".join(["False"] * len(ports)) + "]", child.stdout + child.stderr
    assert int(other) not in ports


def node_that_loses_a_port_starts_again_on_a_new_one(test):
    for attribute, listen, error in [("rpc_port", False, RPC_TAKEN), ("p2p_port", True, P2P_TAKEN)]:
        taken = framework.free_port()
        with held_port(taken):
            node = framework.Node(test, attribute, listen=listen)
            setattr(node, attribute, taken)
            node.start()
            node.wait_ready()
            assert getattr(node, attribute) != taken
            assert node.stderr().count(error % taken) == 1, node.stderr()
            assert node.rpc("getconnectioncount") == 0
            if listen:
                with socket.create_connection(("127.0.0.1", node.p2p_port), timeout=framework.WAIT_SECONDS):
                    pass
            assert node.stop() == 0


def restarts_are_bounded(test):
    taken = framework.free_port()
    chosen = framework.free_port
    with held_port(taken, listen=False):
        node = framework.Node(test)
        node.rpc_port = taken
        framework.free_port = lambda: taken  # every new port is taken as well
        try:
            node.start()
            try:
                node.wait_ready()
                raise AssertionError("started on a taken port")
            except AssertionError as e:
                assert "before it was ready" in str(e), e
        finally:
            framework.free_port = chosen
    assert node.stderr().count(RPC_TAKEN % taken) == framework.BIND_RETRIES + 1, node.stderr()


def other_start_up_failures_are_not_retried(test):
    first = framework.Node(test, "first")
    first.start()
    first.wait_ready()
    # Same data directory: refused for its lock, once, whatever the ports.
    second = framework.Node(test, "second", datadir=first.datadir)
    second.start()
    try:
        second.wait_ready()
        raise AssertionError("second node started on a locked data directory")
    except AssertionError as e:
        assert "before it was ready" in str(e), e
    assert second.stderr().count("Cannot obtain a lock on data directory") == 1, second.stderr()
    assert second.bind_retries == 0
    assert first.stop() == 0


if __name__ == "__main__":
    raise SystemExit(framework.main(ports_are_below_the_ephemeral_range_and_owned_by_one_process,
                                    node_that_loses_a_port_starts_again_on_a_new_one, restarts_are_bounded,
                                    other_start_up_failures_are_not_retried))
