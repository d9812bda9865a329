"""A small outside miner for the functional tests: it asks a node for work (getwork or
getblocktemplate), searches nonces with the scrypt proof-of-work hash over several processes and
hands the solution back. A test-network block at the lowest difficulty takes about a million
hashes, so a block costs some tens of seconds.

    import outside_miner
    outside_miner.wait_for_work(node)                 # past the start-up "downloading blocks"
    block_hex = outside_miner.mine_template_block(node)  # accepted, or AssertionError
    outside_miner.mine_getwork_unit(node)

Every search has a deadline and every worker process is ended before a function returns."""

import hashlib
import multiprocessing
import os
import queue
import struct
import time

import framework

MINE_SECONDS = 400
# Nonces a worker tries between two looks at the stop flag and the deadline.
BATCH = 64

B58_DIGITS = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"


def proof_hash(header):
    """The proof-of-work hash of an 80-byte header, as a number (its bytes little-endian)."""
    digest = hashlib.scrypt(header, salt=header, n=1024, r=1, p=1, dklen=32)
    return int.from_bytes(digest, "little")


def sha256d(data):
    return hashlib.sha256(hashlib.sha256(data).digest()).digest()


def compact_size(n):
    if n < 0xfd:
        return bytes([n])
    if n <= 0xffff:
        return b"\xfd" + struct.pack("<H", n)
    if n <= 0xffffffff:
        return b"\xfe" + struct.pack("<I", n)
    return b"\xff" + struct.pack("<Q", n)


def push_data(data):
    """The script push of a short byte string."""
    assert len(data) < 0x4c
    return bytes([len(data)]) + data


def address_script(address):
    """The pay-to-key-hash output script of a base58 address (its check sum verified)."""
    n = 0
    for c in address:
        n = n * 58 + B58_DIGITS.index(c)
    raw = n.to_bytes(25, "big")
    assert sha256d(raw[:21])[:4] == raw[21:], "bad address check sum"
    return b"\x76\xa9" + push_data(raw[1:21]) + b"\x88\xac"


def merkle_root(txids):
    """The root over transaction ids given as their raw 32 bytes."""
    level = list(txids)
    while len(level) > 1:
        if len(level) % 2:
            level.append(level[-1])
        level = [sha256d(level[i] + level[i + 1]) for i in range(0, len(level), 2)]
    return level[0]


def coinbase_transaction(value, script_pubkey, extra):
    """A coinbase paying value base units to script_pubkey; extra makes its input script unique."""
    script_sig = push_data(struct.pack("<I", extra & 0xffffffff)) + push_data(os.urandom(8))
    return (struct.pack("<i", 1) + compact_size(1) + b"\x00" * 32 + b"\xff\xff\xff\xff" +
            compact_size(len(script_sig)) + script_sig + b"\xff\xff\xff\xff" +
            compact_size(1) + struct.pack("<q", value) + compact_size(len(script_pubkey)) + script_pubkey +
            struct.pack("<I", 0))


def _search(header76, target, first, step, stop, results, deadline):
    """Worker: nonces first, first + step, ... until one meets target, stop is set or the deadline
    passes."""
    nonce = first
    while nonce <= 0xffffffff and not stop.is_set() and time.monotonic() < deadline:
        for _ in range(BATCH):
            header = header76 + struct.pack("<I", nonce)
            if proof_hash(header) <= target:
                results.put(nonce)
                stop.set()
                return
            nonce += step
            if nonce > 0xffffffff:
                return


def solve(header76, target, timeout=MINE_SECONDS, processes=None):
    """A nonce whose header (header76 followed by it) hashes to at most target, searched by one
    process per processor (the mining tests run one at a time); AssertionError when none is found
    before the deadline."""
    processes = processes or os.cpu_count() or 1
    context = multiprocessing.get_context("fork")
    stop = context.Event()
    results = context.Queue()
    deadline = time.monotonic() + timeout
    workers = [context.Process(target=_search, args=(header76, target, i, processes, stop, results, deadline),
                               daemon=True) for i in range(processes)]
    for worker in workers:
        worker.start()
    try:
        while True:
            try:
                return results.get(timeout=0.2)
            except queue.Empty:
                if time.monotonic() >= deadline or not any(worker.is_alive() for worker in workers):
                    raise AssertionError("no nonce found within %d s" % timeout)
    finally:
        stop.set()
        for worker in workers:
            worker.join(timeout=framework.WAIT_SECONDS)
            if worker.is_alive():
                os.kill(worker.pid, 9)
                worker.join(timeout=framework.WAIT_SECONDS)


def wait_for_work(node, method="getblocktemplate", timeout=60):
    """Polls until the node hands out work: a fresh node on an old chain says "downloading
    blocks" for its first seconds. Returns the first answer."""
    params = ({},) if method == "getblocktemplate" else ()
    deadline = time.monotonic() + timeout
    while True:
        try:
            return node.rpc(method, *params)
        except framework.RPCError as e:
            if e.error.get("code") not in (-9, -10) or time.monotonic() >= deadline:
                raise
        time.sleep(0.2)


def template_block(template, script_pubkey=b"\x51", extra=0):
    """(80-byte header without its nonce's solution, block bytes after the header) for a block of
    the template: a coinbase of its value to script_pubkey, then its transactions."""
    coinbase = coinbase_transaction(template["coinbasevalue"], script_pubkey, extra)
    transactions = [bytes.fromhex(entry["data"]) for entry in template["transactions"]]
    root = merkle_root([sha256d(tx) for tx in [coinbase] + transactions])
    header76 = (struct.pack("<i", template["version"]) + bytes.fromhex(template["previousblockhash"])[::-1] + root +
                struct.pack("<I", template["curtime"]) + struct.pack("<I", int(template["bits"], 16)))
    body = compact_size(1 + len(transactions)) + coinbase + b"".join(transactions)
    return header76, body


def mine_template_block(node, script_pubkey=b"\x51", timeout=MINE_SECONDS, submit=True):
    """Mines one block from the node's getblocktemplate, paying to script_pubkey (anyone can
    spend by default; address_script gives a key's), and submits it unless submit is false.
    Returns the block as hex; AssertionError when the node rejects it."""
    template = wait_for_work(node, "getblocktemplate")
    header76, body = template_block(template, script_pubkey, extra=template["height"])
    nonce = solve(header76, int(template["target"], 16), timeout)
    block_hex = (header76 + struct.pack("<I", nonce) + body).hex()
    if submit:
        result = node.rpc("getblocktemplate", {"data": block_hex})
        assert result is None, "block rejected: %r" % result
    return block_hex


def reverse_words(data):
    """Every four-byte group reversed: the getwork "data" layout to serialized order and back."""
    return b"".join(data[i:i + 4][::-1] for i in range(0, len(data), 4))


def solve_getwork(work, timeout=MINE_SECONDS):
    """The solved "data" of one getwork unit, as hex."""
    data = bytes.fromhex(work["data"])
    header = reverse_words(data[:80])
    nonce = solve(header[:76], int.from_bytes(bytes.fromhex(work["target"]), "little"), timeout)
    return (reverse_words(header[:76] + struct.pack("<I", nonce)) + data[80:]).hex()


def mine_getwork_unit(node, timeout=MINE_SECONDS, submit=True):
    """Solves one getwork unit of the node and submits it unless submit is false. Returns the
    solved data as hex; AssertionError when the node does not take it."""
    work = wait_for_work(node, "getwork")
    data_hex = solve_getwork(work, timeout)
    if submit:
        assert node.rpc("getwork", data_hex) is True, "getwork solution refused"
    return data_hex
