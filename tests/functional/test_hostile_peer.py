#!/usr/bin/env python3
"""A hostile peer against a node holding the 45-block test-network fixture chain: a scripted peer
on loopback sends, for a few seconds each, the messages that cost the node most per byte. The
node's resident memory (from /proc) stays within a stated bound, getblockcount answers within a
second throughout, the node's status line stays clean and an honest peer is still answered."""

import base64
import hashlib
import http.client
import os
import socket
import struct
import threading
import time

import framework

MAGIC = bytes([0xfc, 0xc1, 0xb7, 0xdc])  # the test network's message start
PROTOCOL_VERSION = 60003
INV_BLOCK = 2
MAX_INV = 50000
ATTACK_SECONDS = float(os.environ.get("HOSTILE_ATTACK_SECONDS", "6"))
# Growth of the node's resident memory over the whole run. Before these limits one attack alone
# took it up by 50 MB to several hundred MB within seconds.
RSS_GROWTH_BOUND_KB = 120 * 1024
RPC_BOUND_SECONDS = 1.0
# An honest ping while three peers each have a burst of 45,000 small "tx" messages buffered: it
# waited 5.6 s for its pong while each peer's whole buffer went in one pass.
TX_BURST_MESSAGES = 45000
HONEST_PONG_BOUND_SECONDS = 2.0
# The sanitizers' runtime makes every orphan some ten times dearer, and there the pong's time is
# not measured: a tenth of the burst still shows the bursts handled in turn, within the waits.
TX_BURST_MESSAGES_SANITIZED = TX_BURST_MESSAGES // 10
# Log growth from one peer's flood of 10,000 bad messages of one kind: 0.5 to 2 MB before the log
# took a budget per source; the budget is 1000 lines and 256 KiB of text a minute, with time
# stamps, the handshake and the summary line on top.
LOG_FLOOD_MESSAGES = 10000
LOG_GROWTH_BOUND_BYTES = 400 * 1024
# Requests with a wrong password from one address: 58 bytes of log each before, so 290 KB.
WRONG_PASSWORD_REQUESTS = 5000
WRONG_PASSWORD_LOG_BOUND_BYTES = 150 * 1024


def checksum(payload):
    return hashlib.sha256(hashlib.sha256(payload).digest()).digest()[:4]


def frame(command, payload=b"", bad_checksum=False):
    check = checksum(payload)
    if bad_checksum:
        check = bytes([check[0] ^ 0xff]) + check[1:]
    return MAGIC + command.encode().ljust(12, b"\0") + struct.pack("<I", len(payload)) + check + payload


def compact_size(n):
    if n < 253:
        return bytes([n])
    if n <= 0xffff:
        return b"\xfd" + struct.pack("<H", n)
    return b"\xfe" + struct.pack("<I", n)


def address(ip4, port, with_time=False):
    body = struct.pack("<Q", 1) + b"\0" * 10 + b"\xff\xff" + bytes(ip4) + struct.pack(">H", port)
    return (struct.pack("<I", int(time.time())) if with_time else b"") + body


def inventory(items):
    return compact_size(len(items)) + b"".join(struct.pack("<I", kind) + h for kind, h in items)


def version_payload(port):
    agent = b"/hostile:1.0/"
    return (struct.pack("<iQq", PROTOCOL_VERSION, 1, int(time.time())) + address([127, 0, 0, 1], port) +
            address([0, 0, 0, 0], 0) + os.urandom(8) + compact_size(len(agent)) + agent + struct.pack("<i", 0))


class Peer:
    """A connection past its handshake. Reads only when asked to."""

    def __init__(self, node):
        self.sock = socket.create_connection(("127.0.0.1", node.p2p_port), timeout=framework.WAIT_SECONDS)
        self.buffer = b""
        self.sock.sendall(frame("version", version_payload(node.p2p_port)))
        self.wait_for("verack")
        self.sock.sendall(frame("verack"))

    def read_message(self, deadline):
        while True:
            if len(self.buffer) >= 24:
                size = struct.unpack("<I", self.buffer[16:20])[0]
                if len(self.buffer) >= 24 + size:
                    command = self.buffer[4:16].rstrip(b"\0").decode()
                    payload = self.buffer[24:24 + size]
                    self.buffer = self.buffer[24 + size:]
                    return command, payload
            self.sock.settimeout(max(0.05, deadline - time.monotonic()))
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise AssertionError("the node closed the connection")
            self.buffer += chunk

    def wait_for(self, command, payload=None, timeout=framework.WAIT_SECONDS):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            got, got_payload = self.read_message(deadline)
            if got == command and (payload is None or got_payload == payload):
                return got_payload
        raise AssertionError("no %s within %d s" % (command, timeout))

    def ping(self, timeout=framework.WAIT_SECONDS):
        nonce = os.urandom(8)
        self.sock.sendall(frame("ping", nonce))
        self.wait_for("pong", nonce, timeout)

    def send_for(self, seconds, next_bytes):
        """Sends what next_bytes() gives, reading nothing, for the given time or until the node
        stops taking bytes (its receive limit) or drops the connection."""
        deadline = time.monotonic() + seconds
        self.sock.settimeout(0.5)
        while time.monotonic() < deadline:
            try:
                self.sock.sendall(next_bytes())
            except socket.timeout:
                time.sleep(0.1)
            except OSError:
                return

    def close(self):
        self.sock.close()


class Watch:
    """Samples the node's resident memory and the time getblockcount takes, until stopped."""

    def __init__(self, node):
        self.node = node
        self.rss_kb = [self.read_rss()]
        self.slowest = 0.0
        self.slowest_here = 0.0
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def read_rss(self):
        with open("/proc/%d/status" % self.node.process.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        raise AssertionError("no VmRSS")

    def run(self):
        while not self.stopped.is_set():
            started = time.monotonic()
            self.node.rpc("getblockcount")
            self.slowest = max(self.slowest, time.monotonic() - started)
            self.slowest_here = max(self.slowest_here, time.monotonic() - started)
            self.rss_kb.append(self.read_rss())
            self.stopped.wait(0.2)

    def stop(self):
        self.stopped.set()
        self.thread.join(framework.WAIT_SECONDS)


def attacks(blocks):
    """(name, the bytes one send writes) of every attack."""
    same_block = frame("getdata", inventory([(INV_BLOCK, blocks[1])] * MAX_INV))
    same_inv = frame("inv", inventory([(INV_BLOCK, os.urandom(32))] * MAX_INV))
    unroutable = frame("addr", compact_size(1000) + b"".join(
        address([10, 7, i // 256, i % 256], 1, with_time=True) for i in range(1000)))
    headers = 20000
    claims = b"".join(MAGIC + b"ping".ljust(12, b"\0") + struct.pack("<I", (headers - 1 - i) * 24) + b"\xa5" * 4
                      for i in range(headers))
    unknown_type = frame("getdata", inventory([(3, os.urandom(32))]))
    return [
        ("getdata of one block 50,000 times", lambda: same_block),
        ("one block announced over and over", lambda: same_inv),
        ("fresh hashes announced", lambda: frame("inv", inventory([(INV_BLOCK, os.urandom(32))
                                                                   for _ in range(MAX_INV)]))),
        ("addr of 1,000 unroutable addresses", lambda: unroutable),
        ("headers with bad checksums each claiming the rest", lambda: claims),
        ("getdata of an unknown type", lambda: unknown_type),
    ]


def small_tx():
    """85 bytes (109 as a message): one input spending an unknown transaction, so the node keeps it
    as an orphan."""
    return (struct.pack("<i", 1) + b"\x01" + os.urandom(32) + struct.pack("<I", 0) + compact_size(0) +
            b"\xff\xff\xff\xff" + b"\x01" + struct.pack("<q", 1000) + compact_size(25) +
            b"\x76\xa9\x14" + os.urandom(20) + b"\x88\xac" + struct.pack("<I", 0))


class Drain:
    """Reads and drops what the node sends a peer, so that its answers never fill the node's send
    buffer; keeps the pong nonces."""

    def __init__(self, peer):
        self.peer = peer
        self.pongs = set()
        self.changed = threading.Condition()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        try:
            while True:
                command, payload = self.peer.read_message(time.monotonic() + 3600)
                if command == "pong":
                    with self.changed:
                        self.pongs.add(payload)
                        self.changed.notify_all()
        except (OSError, AssertionError):
            return

    def ping(self, timeout=framework.WAIT_SECONDS):
        """After the node has handled everything sent before it."""
        nonce = os.urandom(8)
        self.peer.sock.sendall(frame("ping", nonce))
        with self.changed:
            if not self.changed.wait_for(lambda: nonce in self.pongs, timeout):
                raise AssertionError("no pong within %d s" % timeout)


def start_with_fixture(test, name):
    height, _ = framework.chain_tip("manifest.txt", "testnet.dat")
    node = framework.Node(test, name, listen=True)
    node.start("-loadblock=" + os.path.join(framework.CHAINS_DIR, "testnet.dat"))
    node.wait_ready()
    framework.wait_until(lambda: node.rpc("getblockcount") == height, "the fixture chain to load")
    return node, height


def honest_pong_under_tx_bursts(test):
    """Three peers each buffer one burst of small "tx" messages; the honest peer's ping is
    answered within a bound, because every peer gets only a share of each message pass."""
    node, _ = start_with_fixture(test, "bursts")
    honest = Peer(node)
    attackers = [Peer(node) for _ in range(3)]
    burst_messages = TX_BURST_MESSAGES_SANITIZED if framework.SANITIZED else TX_BURST_MESSAGES
    bursts = [b"".join(frame("tx", small_tx()) for _ in range(burst_messages)) for _ in attackers]
    senders = [threading.Thread(target=a.sock.sendall, args=(burst,), daemon=True)
               for a, burst in zip(attackers, bursts)]
    for sender in senders:
        sender.start()
    for sender in senders:
        sender.join(framework.WAIT_SECONDS)
    # The bursts are in the node's buffers (or its socket's); the honest ping comes behind them.
    started = time.monotonic()
    honest.ping(timeout=framework.WAIT_SECONDS)
    pong = time.monotonic() - started
    drains = [Drain(a) for a in attackers]
    for drain in drains:
        drain.ping()
    all_done = time.monotonic() - started
    print("3 bursts of %d \"tx\" (%d bytes each): honest pong after %.3f s, all bursts handled after %.3f s" % (
        burst_messages, len(bursts[0]), pong, all_done))
    if not framework.SANITIZED:
        assert pong < HONEST_PONG_BOUND_SECONDS, "the honest pong took %.3f s" % pong
    for a in attackers:
        a.close()
    honest.ping()
    honest.close()
    assert node.stop() == 0


def log_floods(tip):
    """(name, one message) of every kind whose flood once grew the log fastest."""
    too_large = MAGIC + b"ping".ljust(12, b"\0") + struct.pack("<I", 0x02000001) + b"\0" * 4
    bad_command = MAGIC + b"p\x01ng".ljust(12, b"\0") + struct.pack("<I", 0) + checksum(b"")
    coinbase = (struct.pack("<i", 1) + b"\x01" + b"\0" * 32 + b"\xff\xff\xff\xff" + compact_size(2) + b"\x01\x01" +
                b"\xff\xff\xff\xff" + b"\x01" + struct.pack("<q", 50 * 10 ** 8) + compact_size(1) + b"\x51" +
                struct.pack("<I", 0))

    def bad_pow_block():
        merkle = hashlib.sha256(hashlib.sha256(coinbase).digest()).digest()
        header = struct.pack("<i", 1) + tip + merkle + struct.pack("<III", int(time.time()), 0x1d00ffff,
                                                                     struct.unpack("<I", os.urandom(4))[0])
        return frame("block", header + b"\x01" + coinbase)

    getblocks = frame("getblocks", struct.pack("<i", PROTOCOL_VERSION) + compact_size(1) + tip + b"\0" * 32)
    end_of_data = ("ProcessMessages(getdata, 37 bytes) : Exception 'CDataStream::read() : end of data' caught, "
                   "normally caused by a message being shorter than its stated length\n"
                   "ProcessMessage(getdata, 37 bytes) FAILED\n")
    # (name, the flood's first line as it always was, one message)
    return [
        ("header announcing more than 32 MB",
         "CMessageHeader::IsValid() : (ping, 33554433 bytes) nMessageSize > MAX_SIZE\n", lambda: too_large),
        ("getdata shorter than its count", end_of_data,
         lambda: frame("getdata", compact_size(10) + struct.pack("<I", INV_BLOCK) + os.urandom(32))),
        ("bad checksum", "ProcessMessages(ping, 8 bytes) : CHECKSUM ERROR nChecksum=",
         lambda: frame("ping", os.urandom(8), bad_checksum=True)),
        ("bad command bytes", "\n\nPROCESSMESSAGE: ERRORS IN HEADER p\x01ng\n\n\n", lambda: bad_command),
        ("block with bad proof of work", "ERROR: CheckProofOfWork() : hash doesn't match nBits\n", bad_pow_block),
        ("orphan transaction", "stored orphan tx ", lambda: frame("tx", small_tx())),
        ("getblocks", "getblocks -1 to 00000000000000000000 limit 500\n", lambda: getblocks),
    ]


def log_bounded_under_floods(test):
    """One peer per kind floods the node with messages that each cost a log line; the log grows by
    a bounded amount per peer, and an RPC client's flood of wrong passwords likewise."""
    node, height = start_with_fixture(test, "logflood")
    tip = bytes.fromhex(node.rpc("getblockhash", height))[::-1]
    report = []
    for name, first_line, next_message in log_floods(tip):
        peer = Peer(node)
        drain = Drain(peer)
        flood = b"".join(next_message() for _ in range(LOG_FLOOD_MESSAGES))
        before = len(node.log())
        peer.sock.sendall(flood)
        drain.ping()
        added = node.log()[before:]
        growth = len(added)
        # The first lines word for word; the rest of the flood counted, not written.
        assert first_line in added, "%s: %r not in %r" % (name, first_line, added[:1000])
        assert added.count(first_line) < LOG_FLOOD_MESSAGES, name
        report.append("%s: %d bytes sent, log +%d bytes (%.3f per byte)" % (
            name, len(flood), growth, growth / len(flood)))
        assert growth <= LOG_GROWTH_BOUND_BYTES, "%s: the log grew by %d bytes" % (name, growth)
        peer.close()
    before = len(node.log())
    for _ in range(WRONG_PASSWORD_REQUESTS):
        connection = http.client.HTTPConnection("127.0.0.1", node.rpc_port, timeout=framework.WAIT_SECONDS)
        connection.request("POST", "/", body='{"method":"getinfo","params":[],"id":1}',
                           headers={"Authorization": "Basic " + base64.b64encode(b"functional:wrong").decode()})
        assert connection.getresponse().status == 401
        connection.close()
    growth = len(node.log()) - before
    report.append("%d requests with a wrong password: log +%d bytes" % (WRONG_PASSWORD_REQUESTS, growth))
    assert growth <= WRONG_PASSWORD_LOG_BOUND_BYTES, "wrong passwords: the log grew by %d bytes" % growth
    assert "ThreadRPCServer incorrect password attempt from 127.0.0.1\n" in node.log()
    print("\n".join(report))
    assert node.rpc("getblockcount") == height
    assert node.stop() == 0


def bounded_against_each_attack(test):
    height, _ = framework.chain_tip("manifest.txt", "testnet.dat")
    node = framework.Node(test, "target", listen=True)
    node.start("-loadblock=" + os.path.join(framework.CHAINS_DIR, "testnet.dat"))
    node.wait_ready()
    framework.wait_until(lambda: node.rpc("getblockcount") == height, "the fixture chain to load")
    blocks = [bytes.fromhex(node.rpc("getblockhash", h))[::-1] for h in range(height + 1)]

    honest = Peer(node)
    watch = Watch(node)
    report = []
    try:
        for name, next_bytes in attacks(blocks):
            before = watch.rss_kb[-1]
            watch.slowest_here = 0.0
            attacker = Peer(node)
            attacker.send_for(ATTACK_SECONDS, next_bytes)
            started = time.monotonic()
            honest.ping(timeout=10)
            pong = time.monotonic() - started
            attacker.close()
            report.append("%s: %+d kB, slowest getblockcount %.3f s, pong after %.3f s" % (
                name, watch.rss_kb[-1] - before, watch.slowest_here, pong))
        # Requests left behind by peers that go away: their buffers go with them.
        before = watch.rss_kb[-1]
        for _ in range(4):
            leaver = Peer(node)
            leaver.sock.sendall(frame("getdata", inventory([(INV_BLOCK, blocks[1 + i % height]) for i in range(25000)])))
            time.sleep(0.5)
            leaver.close()
        framework.wait_until(lambda: node.rpc("getconnectioncount") == 1, "the leavers to be removed")
        honest.ping(timeout=10)
        report.append("four peers leaving 25,000-item getdata requests: %+d kB once removed" % (
            watch.read_rss() - before))
    finally:
        watch.stop()
    growth = max(watch.rss_kb) - watch.rss_kb[0]
    print("\n".join(report))
    print("resident memory %d kB at start, peak growth %d kB; slowest getblockcount %.3f s" % (
        watch.rss_kb[0], growth, watch.slowest))
    if not framework.SANITIZED:
        assert growth <= RSS_GROWTH_BOUND_KB, "memory grew by %d kB" % growth
        assert watch.slowest < RPC_BOUND_SECONDS, "getblockcount took %.3f s" % watch.slowest
    assert node.rpc("getinfo")["errors"] == "", node.rpc("getinfo")["errors"]
    assert node.rpc("getblockcount") == height
    honest.close()
    assert node.stop() == 0


# One peer's flood of orphan transactions of 120 inputs, each input spending a distinct unknown
# transaction, 4,964 bytes each: the node keeps about 3,500 of them, 52 MB with their index; 6,000
# are well past that and still quick to send. Before the index was counted the store kept all of
# them at 30 kB each: this flood took the node up by 180 MB (300 MB at 10,000).
ORPHAN_COUNT = 6000
ORPHAN_INPUTS = 120
ORPHAN_RSS_GROWTH_BOUND_KB = 110 * 1024


def orphan_tx(salt):
    """Orphan salt: ORPHAN_INPUTS inputs spending output 0 of transactions nobody has, one output
    of a coin to a 25-byte script, 4,964 bytes in all."""
    inputs = b"".join(b"\xa5" * 24 + struct.pack("<II", salt, i) + struct.pack("<I", 0) + b"\0" + b"\xff" * 4
                      for i in range(ORPHAN_INPUTS))
    output = struct.pack("<q", 100000000) + compact_size(25) + b"\x51" * 25
    return (struct.pack("<i", 1) + compact_size(ORPHAN_INPUTS) + inputs + compact_size(1) + output +
            struct.pack("<I", 0))


def orphans_within_their_memory(test):
    node = framework.Node(test, "target", listen=True)
    node.start()
    node.wait_ready()
    messages = [frame("tx", orphan_tx(salt)) for salt in range(ORPHAN_COUNT)]
    assert len(messages[0]) == 24 + 4964

    attacker = Peer(node)
    watch = Watch(node)
    try:
        # In batches of 2 MB, each answered before the next goes: a peer's messages are handled
        # in order, so the pong comes after the batch's last orphan, and the unprocessed bytes
        # stay under the receive-flood bound.
        for i in range(0, ORPHAN_COUNT, 400):
            attacker.sock.sendall(b"".join(messages[i:i + 400]))
            attacker.ping(timeout=30)
    finally:
        watch.stop()
    growth = max(watch.rss_kb + [watch.read_rss()]) - watch.rss_kb[0]
    print("%d orphans of %d inputs: resident memory %d kB at start, peak growth %d kB" % (
        ORPHAN_COUNT, ORPHAN_INPUTS, watch.rss_kb[0], growth))
    if not framework.SANITIZED:
        assert growth <= ORPHAN_RSS_GROWTH_BOUND_KB, "memory grew by %d kB" % growth
    # The store's "mapOrphan overflow" lines are charged to the flooding peer's log budget, which
    # its orphans' own lines have spent long before the store is full: memory is the witness.
    attacker.close()
    assert node.stop() == 0


if __name__ == "__main__":
    raise SystemExit(framework.main(bounded_against_each_attack, honest_pong_under_tx_bursts, log_bounded_under_floods,
                                    orphans_within_their_memory))
