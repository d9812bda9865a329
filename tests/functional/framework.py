"""Shared helpers of the functional tests: real tarmelond processes on the test network, each
with its own data directory and free loopback ports, never reaching any host but this one.

Ports come from below the kernel's ephemeral range, whose ports are handed out as the source port
of every outgoing connection on the machine and so can be taken between choosing one and the node
binding it. Each port is claimed with a lock file that its test process holds until it ends, so
concurrent test processes never choose the same one. A node that still finds a port taken ends
with the bind error; it is started again on a new port, a bounded number of times.

Every wait has a deadline and every process a test starts is ended by its pid when the test is
over. The binary and the source tree come from the environment CTest sets (TARMELOND,
TARMELON_SOURCE_DIR)."""

import base64
import errno
import fcntl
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
# Set in the sanitizer builds, whose runtime holds freed memory, slows every step and needs
# descriptors of its own: bounds on the node's memory, time or descriptors don't apply there.
SANITIZED = os.environ.get("TARMELON_SANITIZED") == "1"
RPC_USER = "functional"
RPC_PASSWORD = "functional-test-password"

# No outward discovery and no name lookups: loopback only.
QUIET_NETWORK = ["-irc=0", "-upnp=0", "-discover=0", "-dnsseed=0", "-dns=0"]


# Start-ups that lose a port to another program before the node binds it are repeated this often.
BIND_RETRIES = 3
PORT_LOCK_DIR = os.path.join(tempfile.gettempdir(), "tarmelon-test-ports")
_claimed_ports = {}  # port -> lock file descriptor, held until this process ends


def usable_port_range():
    """[low, high) of ports outside the kernel's ephemeral range and above the privileged ones:
    the larger of the stretches below and above it."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            ephemeral_low, ephemeral_high = (int(word) for word in f.read().split())
    except (OSError, ValueError):
        ephemeral_low, ephemeral_high = 32768, 60999
    # Half the stretch below, so the well-known service ports just above 1024 are left alone.
    below = (max(1024, ephemeral_low // 2), ephemeral_low)
    above = (ephemeral_high + 1, 65536)
    low, high = max(below, above, key=lambda r: r[1] - r[0])
    if high - low < 256:
        raise AssertionError("no room for test ports outside the ephemeral range %d-%d" % (ephemeral_low, ephemeral_high))
    return low, high


def port_is_free(port):
    """Whether a node could listen on the port now, on 127.0.0.1 and (where there is one) ::1,
    with the address reuse the node's own listeners ask for."""
    for family, address in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
        try:
            sock = socket.socket(family, socket.SOCK_STREAM)
        except OSError:
            continue
        with sock:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                sock.bind((address, port))
                sock.listen(1)
            except OSError as e:
                if family == socket.AF_INET6 and e.errno == errno.EADDRNOTAVAIL:
                    continue  # no IPv6 loopback here
                return False
    return True


def claim_port(port):
    """Takes the port's lock file for this process; False when another process holds it."""
    fd = os.open(os.path.join(PORT_LOCK_DIR, "%d.lock" % port), os.O_RDWR | os.O_CREAT, 0o666)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        os.close(fd)
        return False
    _claimed_ports[port] = fd
    return True


def free_port():
    """A port below the ephemeral range, free on loopback a moment ago and claimed by this process
    alone (no other call, here or in another test process, returns it while this process runs)."""
    os.makedirs(PORT_LOCK_DIR, exist_ok=True)
    low, high = usable_port_range()
    span = high - low
    # Processes start their search apart, so that they rarely contend for the same locks.
    start = (os.getpid() * 97) % span
    for step in range(span):
        port = low + (start + step) % span
        if port in _claimed_ports or not claim_port(port):
            continue
        if port_is_free(port):
            return port
        # Someone else's: stays claimed, so it isn't tried again.
    raise AssertionError("no free port in %d-%d" % (low, high))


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
        # Put before the executable when the node starts (a change of user, say).
        self.wrapper = []
        self.extra = ()
        self.bind_retries = 0
        self.log_start = self.stderr_start = 0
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
        """Starts the node; returns at once. The waits for its start-up (wait_ready, wait_for_log)
        start it again on a new port when this start lost one of its ports to another program."""
        self.extra = extra
        self.bind_retries = 0
        return self.launch()

    def launch(self):
        assert self.process is None or self.process.poll() is not None
        self.log_start = len(self.log())
        self.stderr_start = len(self.stderr()) if os.path.exists(self.stderr_path) else 0
        with open(self.stdout_path, "ab") as out, open(self.stderr_path, "ab") as err:
            self.process = subprocess.Popen(self.wrapper + self.node_args(self.extra), stdout=out, stderr=err,
                                            stdin=subprocess.DEVNULL)
        self.test.processes.append(self.process)
        return self.process

    def lost_port(self):
        """The name of the port attribute whose bind failed as taken when the node, now ended, last
        started; None when it ended for any other reason (or still runs)."""
        if self.process is None or self.process.poll() is None:
            return None
        text = self.stderr()[self.stderr_start:] + self.log()[self.log_start:]
        rpc_error = "An error occured while setting up the RPC port %d for listening: " % self.rpc_port
        if any(rpc_error in line and "Address already in use" in line for line in text.splitlines()):
            return "rpc_port"
        p2p_error = ("Unable to bind to 127.0.0.1:%d on this computer. Tarmelon is probably already running."
                     % self.p2p_port)
        if self.listen and p2p_error in text:
            return "p2p_port"
        return None

    def restart_if_port_lost(self):
        """Starts the node again on a new port in place of the one it lost, a bounded number of
        times; False when it ended for another reason or has used up its retries."""
        attribute = self.lost_port()
        if attribute is None or self.bind_retries >= BIND_RETRIES:
            return False
        self.bind_retries += 1
        old_port = getattr(self, attribute)
        setattr(self, attribute, free_port())
        print("%s: port %d was taken, starting again with %s %d" % (self.name, old_port, attribute,
                                                                     getattr(self, attribute)))
        self.launch()
        return True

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
        while True:
            wait_until(lambda: text in self.log() or self.process.poll() is not None, repr(text), timeout)
            if text in self.log():
                return
            if not self.restart_if_port_lost():
                raise AssertionError("%s ended (code %s) before logging %r; stderr: %s" % (
                    self.name, self.process.returncode, text, self.stderr()))

    def wait_ready(self):
        """Until start-up is done and the RPC server answers."""
        while True:
            wait_until(lambda: "Done loading" in self.log()[self.log_start:] or self.process.poll() is not None,
                       "'Done loading'")
            wait_until(lambda: self.process.poll() is not None or self.rpc_answers(),
                       "the RPC server of " + self.name)
            if self.process.poll() is None:
                return
            if not self.restart_if_port_lost():
                raise AssertionError("%s ended (code %s) before it was ready; stderr: %s" % (
                    self.name, self.process.returncode, self.stderr()))

    def rpc_answers(self):
        # A short wait per try: when another program holds the port, its listener may never answer.
        try:
            self.rpc_text("help", "[]", timeout=5)
            return True
        except (OSError, http.client.HTTPException):
            return False

    def rpc(self, method, *params):
        """One JSON-RPC call; the result, or RPCError with the error object."""
        return self.rpc_text(method, json.dumps(list(params)))

    def rpc_text(self, method, params_text, timeout=WAIT_SECONDS):
        """The same with the parameters as JSON text, for what json.dumps can't write (an object
        with a repeated key)."""
        connection = http.client.HTTPConnection("127.0.0.1", self.rpc_port, timeout=timeout)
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


def stopped_node_with_chain(test):
    """The data directory of a node that imported the fixture chain of testnet.dat and stopped
    cleanly."""
    node = Node(test, "template")
    node.start("-loadblock=" + os.path.join(CHAINS_DIR, "testnet.dat"))
    node.wait_ready()
    assert node.stop() == 0
    return node.datadir


def node_on_copy(test, template, name):
    """A node on a copy of the data directory template (without its output files)."""
    datadir = os.path.join(test.tmpdir, name)
    shutil.copytree(template, datadir, ignore=shutil.ignore_patterns("stdout.txt", "stderr.txt"))
    return Node(test, name, datadir=datadir)


def assert_holds_chain(node, manifest="manifest.txt", file_name="testnet.dat"):
    """Starts the node, checks that its tip is the fixture file's last block, and stops it."""
    height, block_hash = chain_tip(manifest, file_name)
    node.start()
    node.wait_ready()
    assert node.rpc("getblockcount") == height, (node.name, node.rpc("getblockcount"))
    assert node.rpc("getblockhash", height) == block_hash, node.name
    assert node.stop() == 0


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


def can_mount_private_tmpfs(path):
    """Whether a tmpfs can be mounted on path in a mount namespace of its own (as root, say), so a
    test can give a node a small file system without touching the machine's."""
    return subprocess.run(["unshare", "-m", "sh", "-c", "mount -t tmpfs -o size=1m tmpfs \"$0\"", path],
                          stderr=subprocess.DEVNULL).returncode == 0


def start_on_small_disk(node, size_mb, stderr_path, *extra):
    """Starts node with its data directory on a tmpfs of size_mb MiB, mounted in a mount namespace
    of the node's own so that nothing of the machine's changes. The files on it, the log among
    them, are seen only from inside that namespace (in_mount_namespace) and are gone once the node
    has ended; its standard error goes to stderr_path, outside. False, with nothing started, where
    no private tmpfs can be mounted."""
    if not can_mount_private_tmpfs(node.datadir):
        return False
    script = "mount -t tmpfs -o size=%dm tmpfs \"$0\" && exec \"$@\"" % size_mb
    with open(stderr_path, "ab") as err:
        node.process = subprocess.Popen(["unshare", "-m", "sh", "-c", script, node.datadir] + node.node_args(extra),
                                        stdout=subprocess.DEVNULL, stderr=err, stdin=subprocess.DEVNULL)
    node.test.processes.append(node.process)
    return True


def in_mount_namespace(pid, *command):
    """Runs command in the mount namespace of process pid: (exit code, output bytes)."""
    result = subprocess.run(["nsenter", "-t", str(pid), "-m"] + list(command), stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, timeout=WAIT_SECONDS)
    return result.returncode, result.stdout


def fill_disk(pid, folder, leave_bytes):
    """Fills the file system of folder, as process pid sees it, with a file "filler" until
    leave_bytes (or less, when it was that full already) stay available."""
    script = ("n=$(( $(stat -f -c '%a * %S' \"$0\") - $1 )); "
              "if [ $n -gt 0 ]; then head -c $n /dev/zero > \"$0/filler\"; fi")
    code, _ = in_mount_namespace(pid, "sh", "-c", script, folder, str(leave_bytes))
    assert code == 0, code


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
