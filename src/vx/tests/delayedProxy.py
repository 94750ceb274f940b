#!/usr/bin/env python3
"""A TCP proxy on loopback that holds back the answers of the first connections.

Usage: delayedProxy.py UPSTREAM_PORT HOLD_SECONDS HOLD_COUNT

Listens on 127.0.0.1 on a free port and prints "PORT <n>" once it does. Every connection is
passed to 127.0.0.1:UPSTREAM_PORT at once, so the peer behind it acts on the request at once; for
the first HOLD_COUNT connections the peer's answer is held back HOLD_SECONDS before it is passed
on (by then the client has usually given up). Later connections pass straight through. The proxy
stops by itself after five minutes.
"""
import socket
import sys
import threading
import time

LIFETIME_SECONDS = 300


def pipe(source, target, delay):
    try:
        data = b""
        while True:
            chunk = source.recv(65536)
            if not chunk:
                break
            data += chunk
            if delay == 0:
                target.sendall(data)
                data = b""
        if delay and data:
            time.sleep(delay)
            target.sendall(data)
    except OSError:
        pass
    finally:
        for end in (source, target):
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def main():
    upstream_port, hold_seconds, hold_count = int(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    listener.settimeout(1.0)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    started = time.monotonic()
    accepted = 0
    while time.monotonic() - started < LIFETIME_SECONDS:
        try:
            client, _ = listener.accept()
        except socket.timeout:
            continue
        upstream = socket.create_connection(("127.0.0.1", upstream_port), timeout=10)
        upstream.settimeout(None)
        delay = hold_seconds if accepted < hold_count else 0
        accepted += 1
        threading.Thread(target=pipe, args=(client, upstream, 0), daemon=True).start()
        threading.Thread(target=pipe, args=(upstream, client, delay), daemon=True).start()


if __name__ == "__main__":
    main()
