#!/usr/bin/env python3
"""Wallet encryption on a real node: encryptwallet stops the node, the restarted node's help and
commands follow the encrypted state, a timed unlock runs out, walletlock and passphrase changes
(also across a restart), no key left in the clear in any file of the data directory, a disk
without the room refusing the encryption, a rewrite failing after the commit ending the node with
exit code 1, and backupwallet."""

import os
import time

import framework

ENCRYPTED_TEXT = "wallet encrypted; Tarmelon server stopping, restart to run with encrypted wallet"
UNLOCK_NEEDED = -13


def help_lines(node):
    return node.rpc("help").split("\n")


def is_locked(node, address):
    """Whether signing, which needs the address's key, is refused for a locked wallet."""
    try:
        node.rpc("signmessage", address, "message")
        return False
    except framework.RPCError as e:
        assert e.error["code"] == UNLOCK_NEEDED, e.error
        return True


def restart(node):
    assert node.stop() == 0
    node.start()
    node.wait_ready()


def encrypt_unlock_lock_and_change(test):
    node = framework.Node(test)
    node.start()
    node.wait_ready()
    address = node.rpc("getnewaddress")

    lines = help_lines(node)
    assert len(lines) == 53, lines
    assert any(line.startswith("encryptwallet ") for line in lines)
    assert not any(line.startswith("wallet") for line in lines), lines
    assert node.rpc("help", "walletlock") == "help: unknown command: walletlock"
    assert framework.rpc_error(node, "walletlock") == {
        "code": -15, "message": "Error: running with an unencrypted wallet, but walletlock was called."}
    assert framework.rpc_error(node, "encryptwallet", "") == {
        "code": -1, "message": "encryptwallet <passphrase>\nEncrypts the wallet with <passphrase>."}
    assert framework.rpc_error(node, "encryptwallet")["code"] == -1
    assert not is_locked(node, address)

    assert node.rpc("encryptwallet", "pw") == ENCRYPTED_TEXT
    assert node.wait_exit() == 0
    node.start()
    node.wait_ready()

    lines = help_lines(node)
    assert len(lines) == 55, lines
    assert not any(line.startswith("encryptwallet") for line in lines)
    assert [line for line in lines if line.startswith("walletp")] == [
        "walletpassphrase <passphrase> <timeout>", "walletpassphrasechange <oldpassphrase> <newpassphrase>"], lines
    assert node.rpc("help", "keypoolrefill").endswith(
        "\nrequires wallet passphrase to be set with walletpassphrase first")
    assert node.rpc("getinfo")["unlocked_until"] == 0
    assert is_locked(node, address)
    assert framework.rpc_error(node, "keypoolrefill")["code"] == UNLOCK_NEEDED

    # Refusals that leave the wallet locked, a timeout of the wrong type among them.
    assert framework.rpc_error(node, "walletpassphrase", "pw", "2")["code"] == -1
    assert framework.rpc_error(node, "walletpassphrase", "wrong", 2) == {
        "code": -14, "message": "Error: The wallet passphrase entered was incorrect."}
    assert framework.rpc_error(node, "walletpassphrase", "pw")["code"] == -1
    assert is_locked(node, address)
    assert node.rpc("getinfo")["unlocked_until"] == 0

    # Unlocked for 2 seconds: locked again about then (the wait is bounded).
    started = time.time()
    assert node.rpc("walletpassphrase", "pw", 2) is None
    until = node.rpc("getinfo")["unlocked_until"]
    assert started + 1 <= until <= time.time() + 2, (started, until)
    assert framework.rpc_error(node, "walletpassphrase", "pw", 2) == {
        "code": -17, "message": "Error: Wallet is already unlocked."}
    assert not is_locked(node, address)
    assert node.rpc("keypoolrefill") is None
    # The relock drops the keys without the wallet lock, so a signing call polled across it may
    # pass its unlock check and then miss the key: wait for the relock itself, then sign.
    framework.wait_until(lambda: node.rpc("getinfo")["unlocked_until"] == 0, "the timed relock")
    assert time.time() - started >= 1.5
    assert is_locked(node, address)

    # walletlock locks at once.
    assert node.rpc("walletpassphrase", "pw", 600) is None
    assert not is_locked(node, address)
    assert node.rpc("walletlock") is None
    assert is_locked(node, address)
    assert node.rpc("getinfo")["unlocked_until"] == 0

    # After a change only the new passphrase opens the wallet, also after a restart.
    assert framework.rpc_error(node, "walletpassphrasechange", "wrong", "new")["code"] == -14
    assert node.rpc("walletpassphrasechange", "pw", "new") is None
    for _ in range(2):
        assert framework.rpc_error(node, "walletpassphrase", "pw", 60)["code"] == -14
        assert node.rpc("walletpassphrase", "new", 60) is None
        assert not is_locked(node, address)
        assert node.rpc("walletlock") is None
        restart(node)
    assert node.stop() == 0


BASE58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"


def secret_bytes(exported):
    """The 32 secret bytes of an exported key: version byte, secret, optional 0x01, checksum."""
    number = 0
    for char in exported:
        number = number * 58 + BASE58.index(char)
    raw = number.to_bytes((number.bit_length() + 7) // 8, "big")
    return raw[1:33]


def files_holding(datadir, secrets):
    found = []
    for folder, _, names in os.walk(datadir):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                data = f.read()
            found += ["%s #%d" % (os.path.relpath(path, datadir), n) for n, secret in enumerate(secrets) if secret in data]
    return found


def no_plain_key_on_disk_after_encryption(test):
    node = framework.Node(test)
    node.start()
    node.wait_ready()
    name, exported, _ = framework.fixture_keys()[0]
    assert node.rpc("importprivkey", exported, name) is None
    addresses = [node.rpc("getnewaddress"), node.rpc("getaccountaddress", "")]
    secrets = [secret_bytes(exported)] + [secret_bytes(node.rpc("dumpprivkey", a)) for a in addresses]
    assert node.stop() == 0
    # The probe finds the keys of the plain wallet.
    assert files_holding(node.datadir, secrets), "no plain key found before the encryption"

    node.start()
    node.wait_ready()
    assert node.rpc("encryptwallet", "pw") == ENCRYPTED_TEXT
    assert node.wait_exit() == 0
    assert files_holding(node.datadir, secrets) == []
    node.start()
    node.wait_ready()
    assert node.rpc("walletpassphrase", "pw", 60) is None
    assert [secret_bytes(node.rpc("dumpprivkey", a)) for a in addresses] == secrets[1:]
    assert node.stop() == 0
    assert files_holding(node.datadir, secrets) == []


REWRITE_FAILED = {"code": -4, "message": "Error: The wallet is encrypted, but wallet.dat could not be rewritten: the "
                  "file and the database logs still hold the keys in the clear. They are cleared at the next start "
                  "with enough free disk space. Tarmelon server stopping."}


def encryptwallet_without_room_changes_nothing(test):
    # A 64 MiB disk of the node's own, filled but for 512 KiB: less than the encryption needs,
    # enough for the node to run on.
    datadir = os.path.join(test.tmpdir, "small")
    os.makedirs(datadir)
    node = framework.Node(test, datadir=datadir)
    if not framework.start_on_small_disk(node, 64, os.path.join(test.tmpdir, "small-stderr.txt")):
        print("no private tmpfs can be mounted here: encryption on a full disk not shown")
        return
    framework.wait_until(node.rpc_answers, "the RPC server")
    address = node.rpc("getnewaddress")
    exported = node.rpc("dumpprivkey", address)
    pid = node.process.pid
    framework.fill_disk(pid, datadir, 512 * 1024)

    error = framework.rpc_error(node, "encryptwallet", "pw")
    assert error["code"] == -16, error
    assert error["message"].startswith("Error: Not enough free disk space to encrypt the wallet: "), error
    assert error["message"].endswith(" available. The wallet is unchanged."), error
    # Still the plain wallet, in memory and in the file, and the node runs on.
    assert framework.rpc_error(node, "walletlock")["code"] == -15
    assert node.rpc("dumpprivkey", address) == exported
    # Refused before the first step, so nothing was written.
    _, log = framework.in_mount_namespace(pid, "cat", os.path.join(node.netdir, "debug.log"))
    assert b"refused" in log and b"Encrypting Wallet" not in log, log[-2000:]

    # With room again the same command encrypts.
    assert framework.in_mount_namespace(pid, "rm", os.path.join(datadir, "filler"))[0] == 0
    assert node.rpc("encryptwallet", "pw") == ENCRYPTED_TEXT
    assert node.wait_exit() == 0


def rewrite_failing_after_the_commit_ends_the_node_with_1(test):
    node = framework.Node(test)
    node.start()
    node.wait_ready()
    addresses = [node.rpc("getnewaddress"), node.rpc("getaccountaddress", "")]
    secrets = [secret_bytes(node.rpc("dumpprivkey", a)) for a in addresses]
    # Whatever is at the rewrite's name is never overwritten: the rewrite fails after the commit.
    obstacle = os.path.join(node.netdir, "wallet.dat.rewrite")
    with open(obstacle, "w") as f:
        f.write("in the way")
    assert framework.rpc_error(node, "encryptwallet", "pw") == REWRITE_FAILED
    assert node.wait_exit() == 1
    message = ("Tarmelon: Error: the wallet is encrypted, but wallet.dat could not be rewritten: it and the database "
               "logs still hold the keys in the clear until the next start with enough free disk space\n")
    assert message in node.stderr(), node.stderr()
    assert message in node.log()

    # The next start finishes the rewrite; after it no key is left in the clear.
    os.remove(obstacle)
    node.start()
    node.wait_ready()
    assert node.rpc("walletpassphrase", "pw", 60) is None
    assert [secret_bytes(node.rpc("dumpprivkey", a)) for a in addresses] == secrets
    assert node.stop() == 0
    assert files_holding(node.datadir, secrets) == []


def backup_into_a_directory_but_not_over_a_file(test):
    node = framework.Node(test)
    node.start()
    node.wait_ready()
    backups = os.path.join(test.tmpdir, "backups")
    os.mkdir(backups)
    assert node.rpc("backupwallet", backups) is None
    copy = os.path.join(backups, "wallet.dat")
    assert os.path.getsize(copy) > 0

    existing = os.path.join(test.tmpdir, "existing")
    with open(existing, "w") as f:
        f.write("keep")
    assert framework.rpc_error(node, "backupwallet", existing) == {
        "code": -4, "message": "Error: Wallet backup failed: File exists"}
    with open(existing) as f:
        assert f.read() == "keep"
    assert framework.rpc_error(node, "backupwallet")["code"] == -1
    assert node.stop() == 0


if __name__ == "__main__":
    raise SystemExit(framework.main(encrypt_unlock_lock_and_change, no_plain_key_on_disk_after_encryption,
                                    encryptwallet_without_room_changes_nothing,
                                    rewrite_failing_after_the_commit_ends_the_node_with_1,
                                    backup_into_a_directory_but_not_over_a_file))
