"""Shared helpers of the functional tests: real tarmelond processes on the test network, each
with its own data directory and free loopback ports, never reaching any host but this one.

Every wait has a deadline and every process a test starts is ended by its pid when the test is
over. The binary and the source tree come from the environment CTest sets (TARMELOND,
TARMELON_SOURCE_DIR)."""

import base64
import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

TARMELOND = os.environ.get("TARMELOND", "")
SOURCE_DIR = os.environ.get("TARMELON_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
CHAINS_DIR = os.path.join(SOURCE_DIR, "tests", "data", "chains")
WAIT_SECONDS = 30
RPC_USER = "functional"
RPC_PASSWORD = "functional-test-password"

# No outward discovery and no name lookups: loopback only.
QUIET_NETWORK = ["-irc=0", "-upnp=0", "-discover=0", "-dnsseed=0", "-dns=0"]


def free_port():
    """A port that was free on 127.0.0.1 a moment ago."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def wait_until(predicate, what, timeout=WAIT_SECONDS):
    """Polls predicate every 50 ms until it holds; fails the test after timeout seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def chain_tip(manifest, file_name):
    """(height, hash) of the highest block the manifest lists for a fixture file."""
    best = (-1, "")
    with open(os.path.join(CHAINS_DIR, manifest)) as f:
        for line in f:
            words = line.split()
            if len(words) >= 5 and words[0] == "block" and words[1] == file_name:
                best = max(best, (int(words[3]), words[4]))
    return best


def fixture_keys():
    """(name, exported secret, public key hex) of every key line of the manifest."""
    keys = []
    with open(os.path.join(CHAINS_DIR, "manifest.txt")) as f:
        for line in f:
            words = line.split()
            if len(words) == 4 and words[0] == "key":
                keys.append((words[1], words[2], words[3]))
    assert keys
    return keys


class RPCError(Exception):
    def __init__(self, error):
        super().__init__(json.dumps(error))
        self.error = error


def rpc_error(node, method, *params):
    """The error object of a call that must fail."""
    try:
        node.rpc(method, *params)
    except RPCError as e:
        return e.error
    raise AssertionError("%s %r did not fail" % (method, params))


class Node:
    """One tarmelond on a data directory of its own (removed at the end unless kept)."""

    def __init__(self, test, name="node", datadir=None, listen=False):
        self.test = test
        self.name = name
        self.datadir = datadir or tempfile.mkdtemp(prefix="tarmelon-" + name + "-", dir=test.tmpdir)
        self.rpc_port = free_port()
        self.p2p_port = free_port()
        self.listen = listen
        self.process = None
        self.stdout_path = os.path.join(self.datadir, "stdout.txt")
        self.stderr_path = os.path.join(self.datadir, "stderr.txt")
        test.nodes.append(self)

    @property
    def netdir(self):
        return os.path.join(self.datadir, "testnet3")

    def base_args(self):
        return ["-datadir=" + self.datadir, "-testnet", "-rpcuser=" + RPC_USER, "-rpcpassword=" + RPC_PASSWORD,
                "-rpcport=%d" % self.rpc_port]

    def node_args(self, extra):
        # A listening node accepts peers on 127.0.0.1 only.
        listening = ["-bind=127.0.0.1"] if self.listen else ["-listen=0"]
        return [TARMELOND] + self.base_args() + QUIET_NETWORK + listening + ["-port=%d" % self.p2p_port] + list(extra)

    def connect_args(self, other):
        """Options that make this node connect to other only."""
        return ["-connect=127.0.0.1:%d" % other.p2p_port]

    def wait_for_tip(self, height, block_hash, timeout=WAIT_SECONDS):
        self.wait_for_log("SetBestChain: new best=%s  height=%d" % (block_hash[:20], height), timeout)

    def start(self, *extra):
        """Starts the node; returns at once."""
        assert self.process is None or self.process.poll() is not None
        with open(self.stdout_path, "ab") as out, open(self.stderr_path, "ab") as err:
            self.process = subprocess.Popen(self.node_args(extra), stdout=out, stderr=err,
                                            stdin=subprocess.DEVNULL)
        self.test.processes.append(self.process)
        return self.process

    def run(self, *extra, timeout=WAIT_SECONDS):
        """Runs the executable with these arguments (no quiet-network options added, so client
        mode sees exactly them) to its end: (exit code, stdout, stderr)."""
        process = subprocess.Popen([TARMELOND] + self.base_args() + list(extra), stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.test.processes.append(process)
        out, err = process.communicate(timeout=timeout)
        return process.returncode, out.decode(), err.decode()

    def run_node(self, *extra, timeout=WAIT_SECONDS):
        """Runs a node that is expected to end by itself: (exit code, what it wrote to stderr)."""
        before = len(self.stderr()) if os.path.exists(self.stderr_path) else 0
        self.start(*extra)
        return self.wait_exit(timeout), self.stderr()[before:]

    def wait_exit(self, timeout=WAIT_SECONDS):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(self.name + " did not end within %d s" % timeout)

    def log(self):
        try:
            with open(os.path.join(self.netdir, "debug.log"), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def stderr(self):
        with open(self.stderr_path, errors="replace") as f:
            return f.read()

    def wait_for_log(self, text, timeout=WAIT_SECONDS):
        wait_until(lambda: text in self.log() or self.process.poll() is not None, repr(text), timeout)
        if text not in self.log():
            raise AssertionError("%s ended (code %s) before logging %r; stderr: %s" % (
                self.name, self.process.returncode, text, self.stderr()))

    def wait_ready(self):
        """Until start-up is done and the RPC server answers."""
        self.wait_for_log("Done loading")
        wait_until(self.rpc_answers, "the RPC server of " + self.name)

    def rpc_answers(self):
        try:
            self.rpc("help")
            return True
        except (OSError, http.client.HTTPException):
            return False

    def rpc(self, method, *params):
        """One JSON-RPC call; the result, or RPCError with the error object."""
        return self.rpc_text(method, json.dumps(list(params)))

    def rpc_text(self, method, params_text):
        """The same with the parameters as JSON text, for what json.dumps can't write (an object
        with a repeated key)."""
        connection = http.client.HTTPConnection("127.0.0.1", self.rpc_port, timeout=WAIT_SECONDS)
        try:
            auth = base64.b64encode(("%s:%s" % (RPC_USER, RPC_PASSWORD)).encode()).decode()
            body = '{"method": %s, "params": %s, "id": 1}' % (json.dumps(method), params_text)
            connection.request("POST", "/", body, {"Authorization": "Basic " + auth,
                                                   "Content-Type": "application/json"})
            reply = json.loads(connection.getresponse().read())
        finally:
            connection.close()
        if reply.get("error") is not None:
            raise RPCError(reply["error"])
        return reply["result"]

    def signal(self, sig):
        if self.process and self.process.poll() is None:
            os.kill(self.process.pid, sig)

    def stop(self):
        """Stops the node through RPC and waits for its exit code."""
        self.rpc("stop")
        return self.wait_exit()


def connected_pair(test):
    """A listening node and a node connected to it only, both ready and connected."""
    listener = Node(test, "listener", listen=True)
    listener.start()
    listener.wait_ready()
    dialer = Node(test, "dialer")
    dialer.start(*dialer.connect_args(listener))
    dialer.wait_ready()
    wait_until(lambda: listener.rpc("getconnectioncount") == 1 and dialer.rpc("getconnectioncount") == 1,
               "the two nodes to connect")
    return listener, dialer


class FunctionalTest:
    """Runs the test functions given to main, each with fresh temporary directories."""

    def __init__(self):
        self.processes = []
        self.nodes = []
        self.tmpdir = None

    def cleanup(self):
        for process in self.processes:
            if process.poll() is None:
                os.kill(process.pid, signal.SIGKILL)
                process.wait(timeout=WAIT_SECONDS)
        self.processes = []
        if self.tmpdir:
            shutil.rmtree(self.tmpdir, ignore_errors=True)


def main(*tests):
    if not TARMELOND or not os.access(TARMELOND, os.X_OK):
        print("TARMELOND must name the tarmelond executable")
        return 1
    failed = 0
    for test_function in tests:
        test = FunctionalTest()
        test.tmpdir = tempfile.mkdtemp(prefix="tarmelon-functional-")
        started = time.monotonic()
        try:
            test_function(test)
            print("PASS %s (%.1f s)" % (test_function.__name__, time.monotonic() - started))
        except Exception as e:
            failed += 1
            print("FAIL %s: %s: %s" % (test_function.__name__, type(e).__name__, e))
            for node in test.nodes:
                print("--- last lines of %s's debug.log:" % node.name)
                print("\n".join(node.log().splitlines()[-40:]))
        finally:
            test.cleanup()
    sys.stdout.flush()
    return 1 if failed else 0
