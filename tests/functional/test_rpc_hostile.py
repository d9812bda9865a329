#!/usr/bin/env python3
"""The RPC server and the command-line client against broken or hostile peers: idle connections
under a low descriptor limit, more idle connections than the server serves at once, a stop during
a long batch, and a server that accepts and closes at once."""

import base64
import json
import resource
import selectors
import socket
import subprocess
import sys
import threading
import time

import framework

DESCRIPTOR_LIMIT = 256
IDLE_CONNECTIONS = 150
# The server's cap on connections served at once (MAX_RPC_CONNECTIONS).
RPC_CONNECTION_CAP = 100
HONEST_CALLS = 40


def post(port, body, timeout=framework.WAIT_SECONDS):
    """One request on a fresh connection: (status, body bytes)."""
    auth = base64.b64encode(("%s:%s" % (framework.RPC_USER, framework.RPC_PASSWORD)).encode()).decode()
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as sock:
        sock.sendall(("POST / HTTP/1.1\r\nAuthorization: Basic %s\r\nContent-Length: %d\r\n"
                      "Connection: close\r\n\r\n" % (auth, len(body))).encode() + body.encode())
        data = b""
        while True:
            chunk = sock.recv(1 << 16)
            if not chunk:
                break
            data += chunk
    head, _, reply = data.partition(b"\r\n\r\n")
    return (int(head.split(b" ")[1]) if head else 0), reply


def idle_connections_beyond_the_descriptors_leave_the_node_serving(test):
    node = framework.Node(test)
    limit = (DESCRIPTOR_LIMIT, DESCRIPTOR_LIMIT)
    with open(node.stdout_path, "ab") as out, open(node.stderr_path, "ab") as err:
        node.process = subprocess.Popen(node.node_args([]), stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                                        preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, limit))
    test.processes.append(node.process)
    node.wait_ready()

    idle = [socket.create_connection(("127.0.0.1", node.rpc_port)) for _ in range(IDLE_CONNECTIONS)]
    try:
        node.wait_for_log("ThreadRPCServer accept failed: ")
        assert node.process.poll() is None, "the node ended"
    finally:
        for sock in idle:
            sock.close()
    framework.wait_until(node.rpc_answers, "the RPC server to answer again")
    assert node.stop() == 0


class SocketHolder:
    """Keeps count sockets open to the port from one address, sending nothing, and opens a new one
    as soon as the server closes one, on a thread of its own until stopped."""

    def __init__(self, port, count):
        self.port = port
        self.count = count
        self.closed = 0  # sockets the server has closed so far
        self.all_open = threading.Event()
        self.stopping = threading.Event()
        self.selector = selectors.DefaultSelector()
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def open_one(self):
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=framework.WAIT_SECONDS)
        sock.setblocking(False)
        self.selector.register(sock, selectors.EVENT_READ)

    def run(self):
        try:
            for _ in range(self.count):
                self.open_one()
            self.all_open.set()
            while not self.stopping.is_set():
                for key, _ in self.selector.select(timeout=0.1):
                    sock = key.fileobj
                    try:
                        sock.recv(1)
                    except OSError:
                        pass
                    self.selector.unregister(sock)
                    sock.close()
                    self.closed += 1
                    if not self.stopping.is_set():
                        self.open_one()
        finally:
            for key in list(self.selector.get_map().values()):
                key.fileobj.close()
            self.selector.close()

    def stop(self):
        self.stopping.set()
        self.thread.join(framework.WAIT_SECONDS)
        assert not self.thread.is_alive(), "the socket holder did not stop"


def idle_connections_beyond_the_cap_leave_an_honest_client_served(test):
    node = framework.Node(test)
    node.start()
    node.wait_ready()
    holder = SocketHolder(node.rpc_port, IDLE_CONNECTIONS)
    try:
        assert holder.all_open.wait(framework.WAIT_SECONDS), "the idle sockets were not all opened"
        # Those beyond the cap have made the server close others.
        framework.wait_until(lambda: holder.closed >= IDLE_CONNECTIONS - RPC_CONNECTION_CAP,
                             "the server to close idle connections")
        started = time.monotonic()
        closed_before = holder.closed
        body = '{"method":"getblockcount","params":[],"id":1}'
        for i in range(HONEST_CALLS):
            status, reply = post(node.rpc_port, body)
            assert status == 200, (i, status, reply)
            assert json.loads(reply)["error"] is None, (i, reply)
        code, out, err = node.run("getblockcount")
        assert (code, err) == (0, ""), (code, out, err)
        assert holder.closed > closed_before, "no idle socket was closed during the calls"
        assert time.monotonic() - started < framework.WAIT_SECONDS
    finally:
        holder.stop()
    assert node.stop() == 0


def stop_ends_a_long_batch(test):
    node = framework.Node(test)
    node.start()
    node.wait_ready()
    count = 10000
    batch = "[" + ",".join('{"method":"getnewaddress","params":[],"id":%d}' % i for i in range(count)) + "]"
    outcome = {}

    def run_batch():
        outcome["reply"] = post(node.rpc_port, batch, timeout=300)

    thread = threading.Thread(target=run_batch)
    thread.start()
    node.wait_for_log("ThreadRPCServer method=getnewaddress")
    node.rpc("stop")
    node.wait_exit()
    thread.join(framework.WAIT_SECONDS)
    assert not thread.is_alive(), "no reply to the batch"
    status, body = outcome["reply"]
    assert status == 200, status
    replies = json.loads(body)
    assert len(replies) == count, len(replies)
    assert replies[-1] == {"result": None, "error": {"code": -1, "message": "Server is stopping"},
                           "id": count - 1}, replies[-1]


def client_reports_a_server_that_closes_at_once(test):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    listener.settimeout(framework.WAIT_SECONDS)

    def accept_and_close():
        for _ in range(2):
            try:
                connection, _ = listener.accept()
            except OSError:
                return
            connection.close()

    thread = threading.Thread(target=accept_and_close)
    thread.start()
    node = framework.Node(test)
    node.rpc_port = listener.getsockname()[1]
    try:
        for tls in ("-rpcssl=0", "-rpcssl=1"):
            code, out, err = node.run(tls, "getinfo")
            assert (code, out, err) == (87, "", "error: no response from server\n"), (tls, code, out, err)
    finally:
        thread.join(framework.WAIT_SECONDS)
        listener.close()


if __name__ == "__main__":
    tests = [idle_connections_beyond_the_cap_leave_an_honest_client_served, stop_ends_a_long_batch,
             client_reports_a_server_that_closes_at_once]
    # The sanitizers' runtime fails on its own when descriptors run out.
    if not framework.SANITIZED:
        tests.insert(0, idle_connections_beyond_the_descriptors_leave_the_node_serving)
    sys.exit(framework.main(*tests))
