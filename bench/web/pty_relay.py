#!/usr/bin/env python3
"""A pseudo-terminal whose bytes go through serial_bridge.py, for the native
tool in bench/web/web_bench.mjs: the tool opens this program's terminal as
its device and every byte it writes or reads crosses the same bridge (a
WebSocket to tests/web/serial_bridge.py, which holds the simulator's
pseudo-terminal) as the page's stand-in port's bytes do.

  pty_relay.py ws://127.0.0.1:PORT/dev/pts/N [BAUD]

Prints the terminal's path on its first line once the bridge has opened the
device, then relays until SIGTERM, end of standard input, or the bridge
closing. Standard library only.
"""

import base64
import json
import os
import signal
import socket
import struct
import sys
import threading
import tty
from urllib.parse import urlparse


def read_exact(sock, size):
    data = b""
    while len(data) < size:
        chunk = sock.recv(size - len(data))
        if not chunk:
            raise EOFError()
        data += chunk
    return data


def recv_frame(sock):
    """One frame from the bridge (unmasked): (opcode, payload)."""
    head = read_exact(sock, 2)
    opcode, size = head[0] & 0x0F, head[1] & 0x7F
    if size == 126:
        size = struct.unpack(">H", read_exact(sock, 2))[0]
    elif size == 127:
        size = struct.unpack(">Q", read_exact(sock, 8))[0]
    return opcode, read_exact(sock, size)


def send_frame(sock, opcode, payload, lock):
    """One masked frame, as a client sends it."""
    size = len(payload)
    if size < 126:
        head = struct.pack(">BB", 0x80 | opcode, 0x80 | size)
    elif size < 65536:
        head = struct.pack(">BBH", 0x80 | opcode, 0x80 | 126, size)
    else:
        head = struct.pack(">BBQ", 0x80 | opcode, 0x80 | 127, size)
    mask = os.urandom(4)
    repeated = (mask * (size // 4 + 1))[:size]
    masked = (int.from_bytes(payload, "big") ^ int.from_bytes(repeated, "big")).to_bytes(size, "big")
    with lock:
        sock.sendall(head + mask + masked)


def connect(url, baud):
    parsed = urlparse(url)
    sock = socket.create_connection((parsed.hostname, parsed.port))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall((f"GET {parsed.path} HTTP/1.1\r\nHost: {parsed.netloc}\r\nUpgrade: websocket\r\n"
                  f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n")
                 .encode())
    answer = b""
    while b"\r\n\r\n" not in answer:
        chunk = sock.recv(4096)
        if not chunk:
            raise EOFError()
        answer += chunk
    if b" 101 " not in answer.split(b"\r\n", 1)[0]:
        raise RuntimeError("the bridge refused the WebSocket")
    lock = threading.Lock()
    send_frame(sock, 0x1, json.dumps({"open": {"baudRate": baud, "parity": "none"}}).encode(), lock)
    opcode, payload = recv_frame(sock)
    if opcode != 0x1 or not json.loads(payload).get("opened"):
        raise RuntimeError(f"the bridge did not open the device: {payload!r}")
    return sock, lock


def main():
    url = sys.argv[1]
    baud = int(sys.argv[2]) if len(sys.argv) > 2 else 115200
    sock, lock = connect(url, baud)
    master, slave = os.openpty()
    tty.setraw(master)
    tty.setraw(slave)
    # The slave stays open here too, so that the tool closing it is no
    # hang-up for the relay.
    print(os.ttyname(slave), flush=True)
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()

    def terminal_to_bridge():
        try:
            while True:
                data = os.read(master, 65536)
                if not data:
                    break
                send_frame(sock, 0x2, data, lock)
        except OSError:
            pass
        os._exit(0)

    threading.Thread(target=terminal_to_bridge, daemon=True).start()
    try:
        while True:
            opcode, payload = recv_frame(sock)
            if opcode == 0x8:
                break
            if opcode == 0x2:
                view = memoryview(payload)
                while view:
                    view = view[os.write(master, view):]
    except (EOFError, OSError):
        pass
    os._exit(0)


if __name__ == "__main__":
    main()
