#!/usr/bin/env python3
"""Loopback load for checking that the tests don't depend on a quiet machine: a listener on
127.0.0.1 (at a port the kernel picks) and client threads opening and closing connections to it,
each taking a fresh ephemeral source port, as fast as they can up to a rate, for a set time.
Ends by itself and prints how many connections it made.

    tools/loopback_load.py --seconds 1200 [--rate 3000] [--clients 4]

SIGTERM or SIGINT ends it early, with the same report.
"""

import argparse
import signal
import socket
import sys
import threading
import time


def serve(listener, stop):
    listener.settimeout(0.2)
    while not stop.is_set():
        try:
            connection, _ = listener.accept()
        except socket.timeout:
            continue
        except OSError:
            return
        connection.close()


def dial(port, stop, rate, counts, index):
    # Paced in slices of 10 ms so the rate holds without a busy loop.
    per_slice = max(1, rate // 100)
    while not stop.is_set():
        slice_end = time.monotonic() + 0.01
        for _ in range(per_slice):
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=2):
                    pass
                counts[index] += 1
            except OSError:
                counts[index + len(counts) // 2] += 1
        left = slice_end - time.monotonic()
        if left > 0:
            time.sleep(left)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seconds", type=float, required=True, help="how long to run (at most 24 hours)")
    parser.add_argument("--rate", type=int, default=3000, help="connections a second in all (at most 20000)")
    parser.add_argument("--clients", type=int, default=4, help="client threads (1 to 32)")
    args = parser.parse_args()
    if not 0 < args.seconds <= 86400 or not 0 < args.rate <= 20000 or not 1 <= args.clients <= 32:
        parser.error("--seconds, --rate or --clients out of range")

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(512)
    port = listener.getsockname()[1]
    stop = threading.Event()
    counts = [0] * (2 * args.clients)  # made, then failed, per client
    threads = [threading.Thread(target=serve, args=(listener, stop), daemon=True)]
    threads += [threading.Thread(target=dial, args=(port, stop, args.rate // args.clients, counts, i), daemon=True)
                for i in range(args.clients)]
    started = time.monotonic()
    for thread in threads:
        thread.start()
    print("loopback load on 127.0.0.1:%d for %.0f s at up to %d connections a second" % (port, args.seconds, args.rate))
    sys.stdout.flush()
    # SIGTERM and SIGINT end it early with its count (a background job of a script ignores SIGINT).
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    stop.wait(args.seconds)
    stop.set()
    for thread in threads:
        thread.join(timeout=5)
    listener.close()
    elapsed = time.monotonic() - started
    made, failed = sum(counts[:args.clients]), sum(counts[args.clients:])
    print("%d connections in %.0f s (%.0f a second), %d failed" % (made, elapsed, made / elapsed, failed))
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
