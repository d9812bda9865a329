#!/usr/bin/env python3
"""Damaged database and block files stop the node with a message naming the file and exit code 1,
in bounded time: never an abort, never a hang, and the damaged file left as it was. A disk that
fills while the node runs ends it in order with the low-disk warning and exit code 1."""

import os
import shutil

import framework

# A page of bytes no database page looks like.
PATTERN = bytes((i * 37 + 11) % 256 for i in range(4096))


def damaged_copy(test, template, name, damage):
    """A copy of template with damage(network directory) applied; the node on it."""
    node = framework.node_on_copy(test, template, name)
    damage(node.netdir)
    return node


def overwrite(file_name, offset, data):
    def damage(netdir):
        with open(os.path.join(netdir, file_name), "r+b") as f:
            f.seek(offset)
            f.write(data)
    return damage


def truncate(file_name, size):
    def damage(netdir):
        os.truncate(os.path.join(netdir, file_name), size)
    return damage


def replace(file_name, data):
    def damage(netdir):
        with open(os.path.join(netdir, file_name), "wb") as f:
            f.write(data)
    return damage


def read(node, file_name):
    with open(os.path.join(node.netdir, file_name), "rb") as f:
        return f.read()


def shows(err, message):
    """Whether standard error has the message, alone or followed by its reason."""
    return "Tarmelon: %s\n" % message in err or "Tarmelon: %s: " % message in err


def assert_stops(node, message, damaged_file):
    before = read(node, damaged_file)
    code, err = node.run_node()
    assert code == 1, (node.name, code, err)
    assert shows(err, message), (node.name, err)
    assert "EXCEPTION" not in err and "terminate" not in err, (node.name, err)
    assert "Tarmelon exited\n" in node.log(), node.name
    assert read(node, damaged_file) == before, node.name


def damaged_wallet_pages(test):
    template = framework.stopped_node_with_chain(test)
    size = os.path.getsize(os.path.join(template, "testnet3", "wallet.dat"))
    assert size >= 5 * 4096, size
    # The meta page, the root, inner and leaf pages and the last page.
    for offset in (0, 4096, 8192, 16384, size - 4096):
        node = damaged_copy(test, template, "wallet-%d" % offset, overwrite("wallet.dat", offset, PATTERN))
        assert_stops(node, "Error loading wallet.dat: Wallet corrupted", "wallet.dat")


def damaged_block_index_and_block_file(test):
    template = framework.stopped_node_with_chain(test)
    index_size = os.path.getsize(os.path.join(template, "testnet3", "blkindex.dat"))
    cases = [
        ("index-garbage", replace("blkindex.dat", PATTERN * (index_size // 4096)), "blkindex.dat", "blkindex.dat"),
        ("index-truncated", truncate("blkindex.dat", index_size // 3), "blkindex.dat", "blkindex.dat"),
        ("index-empty", truncate("blkindex.dat", 0), "blkindex.dat", "blkindex.dat"),
        # Read while loading, this page makes the database environment panic: the shutdown after it
        # must not wait on the environment.
        ("index-page", overwrite("blkindex.dat", 5 * 4096, PATTERN), "blkindex.dat", "blkindex.dat"),
        ("blocks-truncated", truncate("blk0001.dat", 5000), "blk0001.dat", "blk0001.dat"),
        # Inside block 15, whose check fails and whose chain can't be moved back below it.
        ("blocks-flipped", flip("blk0001.dat", 3000), "blk0001.dat", "blk0001.dat"),
    ]
    for name, damage, failed_file, damaged_file in cases:
        node = damaged_copy(test, template, name, damage)
        assert_stops(node, "Error loading %s" % failed_file, damaged_file)
        if name == "index-page":
            assert "Flush(true) database environment panicked\n" in node.log()


def flip(file_name, offset):
    def damage(netdir):
        with open(os.path.join(netdir, file_name), "r+b") as f:
            f.seek(offset)
            byte = f.read(1)
            f.seek(offset)
            f.write(bytes([byte[0] ^ 0xff]))
    return damage


def make_directory(file_name):
    def damage(netdir):
        os.remove(os.path.join(netdir, file_name))
        os.mkdir(os.path.join(netdir, file_name))
    return damage


def link_to_itself(file_name):
    def damage(netdir):
        path = os.path.join(netdir, file_name)
        os.remove(path)
        os.symlink(path, path)
    return damage


def unreadable(file_name):
    def damage(netdir):
        os.chmod(os.path.join(netdir, file_name), 0)
    return damage


def damaged_block_index_forms(test):
    """Every damaged form of blkindex.dat stops the node with exit 1 and a message naming the file,
    or loads the whole chain; never a crash, a new chain or a start below the chain it held."""
    template = framework.stopped_node_with_chain(test)
    size = os.path.getsize(os.path.join(template, "testnet3", "blkindex.dat"))
    pages = size // 4096
    assert pages >= 8, pages
    cases = [("cut-%d-pages" % n, truncate("blkindex.dat", n * 4096)) for n in sorted({1, 2, 3, 4, pages // 2, pages - 1})]
    cases += [("cut-inside-page", truncate("blkindex.dat", 4096 + 1000))]
    # The meta page (magic, page size, last page, root), the directory of databases (the offset
    # of the trial that replaced the chain), the database's meta page and root, then later pages.
    offsets = [12, 21, 33, 89, 4116, 4096 + 4000, 2 * 4096 + 25, 3 * 4096 + 20]
    offsets += [page * 4096 + within for page in range(4, pages) for within in (20, 2100, 4000)]
    cases += [("flip-%d" % offset, flip("blkindex.dat", offset)) for offset in offsets]
    cases += [("empty", truncate("blkindex.dat", 0)), ("directory", make_directory("blkindex.dat")),
              ("link-to-itself", link_to_itself("blkindex.dat"))]
    # Root reads every file whatever its mode: then the link stands for an unreadable file.
    if os.geteuid() != 0:
        cases.append(("mode-000", unreadable("blkindex.dat")))
    loaded = stopped = 0
    for name, damage in cases:
        node = damaged_copy(test, template, name, damage)
        node.start()
        framework.wait_until(lambda: node.process.poll() is not None or
                             ("Done loading" in node.log()[node.log_start:] and node.rpc_answers()),
                             "%s to stop or start" % name)
        code = node.process.poll()
        err = node.stderr()
        assert "EXCEPTION" not in err and "terminate" not in err, (name, err)
        if code is None:
            loaded += 1
            assert node.rpc("getblockcount") == 45, (name, node.rpc("getblockcount"))
            assert node.stop() == 0, name
            continue
        stopped += 1
        assert code == 1, (name, code, err)
        assert shows(err, "Error loading blkindex.dat"), (name, err)
        assert "block.GetHash() = " not in node.log()[node.log_start:], name  # no genesis block made
        assert "Tarmelon exited\n" in node.log(), name
    print("damaged index forms: %d stopped, %d loaded the whole chain" % (stopped, loaded))
    assert stopped > len(cases) // 2, (stopped, loaded)
    # The diagnostic load reports such a file in its log instead of crashing on it.
    node = damaged_copy(test, template, "diagnostic-cut", truncate("blkindex.dat", 4096))
    code, err = node.run_node("-loadblockindextest")
    assert (code, err) == (0, ""), (code, err)
    assert "Error loading blkindex.dat: the file is cut short" in node.log()[node.log_start:]


def disk_filling_while_the_node_runs(test):
    # The node's data directory is a 64 MiB file system in a mount namespace of its own, filled
    # from inside that namespace; where the test can't make one it has nothing to show.
    datadir = os.path.join(test.tmpdir, "small")
    os.makedirs(datadir)
    node = framework.Node(test, datadir=datadir)
    err_path = os.path.join(test.tmpdir, "small-stderr.txt")
    if not framework.start_on_small_disk(node, 64, err_path):
        print("no private tmpfs can be mounted here: a full disk not shown")
        return
    framework.wait_until(node.rpc_answers, "the RPC server")
    framework.fill_disk(node.process.pid, datadir, 0)
    # Wallet writes, which the flush thread then can't bring to the disk.
    for _ in range(3):
        try:
            node.rpc("getnewaddress")
        except framework.RPCError as e:
            assert "No space left on device" in e.error["message"], e.error
    # The log can't grow on a full disk: the shutdown shows itself on standard error. A node that
    # can't run on is no orderly stop: exit code 1, which a service manager reads as a failure.
    code = node.wait_exit()
    with open(err_path, errors="replace") as f:
        err = f.read()
    assert code == 1, (code, err)
    assert "Tarmelon: Warning: Disk space is low\n" in err, err
    assert "terminate called" not in err, err


if __name__ == "__main__":
    raise SystemExit(framework.main(damaged_wallet_pages, damaged_block_index_and_block_file, damaged_block_index_forms,
                                    disk_filling_while_the_node_runs))
