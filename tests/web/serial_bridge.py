#!/usr/bin/env python3
"""Serial lines for the page's stand-in of Web Serial (standin.js).

Chromium lists only the machine's real serial devices, so the browser tests
give the page a navigator.serial whose ports carry their bytes over a
WebSocket to this bridge, which writes and reads a pseudo-terminal of the
adapter simulator. One WebSocket is one open port:

  ws://127.0.0.1:PORT/dev/pts/N      the device path is the URL's path
  text  {"open": {"baudRate": B, "parity": "none"|"even"}}   first message
  text  {"opened": true} or {"error": "busy"|"missing"|TEXT}  the answer
  binary                                                      line bytes, both ways

The device is set up as the tool sets up a local line (raw, 8 bits, the
speed and parity asked for: the simulator sees them) and held with an
advisory lock, so a device the tool or another stand-in port holds is busy.
When the device hangs up (the simulator ended or cut its link) the bridge
closes the connection, which the stand-in reports as a lost device.

Prints "ws://127.0.0.1:PORT" on its first line and serves until SIGTERM or
end of standard input. Standard library only.
"""

import base64
import errno
import fcntl
import hashlib
import json
import os
import select
import signal
import socket
import struct
import sys
import termios
import threading
import tty

WS_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
SPEEDS = {
    9600: termios.B9600, 19200: termios.B19200, 38400: termios.B38400,
    57600: termios.B57600, 115200: termios.B115200, 230400: termios.B230400,
    460800: termios.B460800, 921600: termios.B921600,
}


class Closed(Exception):
    pass


def read_exact(sock, size):
    data = b""
    while len(data) < size:
        chunk = sock.recv(size - len(data))
        if not chunk:
            raise Closed()
        data += chunk
    return data


def recv_frame(sock):
    """One whole message: (opcode, payload). Client frames are masked."""
    message = b""
    first_opcode = None
    while True:
        head = read_exact(sock, 2)
        fin, opcode = head[0] & 0x80, head[0] & 0x0F
        size = head[1] & 0x7F
        if size == 126:
            size = struct.unpack(">H", read_exact(sock, 2))[0]
        elif size == 127:
            size = struct.unpack(">Q", read_exact(sock, 8))[0]
        mask = read_exact(sock, 4) if head[1] & 0x80 else b"\0\0\0\0"
        payload = bytearray(read_exact(sock, size))
        for i in range(len(payload)):
            payload[i] ^= mask[i % 4]
        if opcode >= 0x8:
            return opcode, bytes(payload)
        if first_opcode is None:
            first_opcode = opcode
        message += payload
        if fin:
            return first_opcode, message


def send_frame(sock, opcode, payload, lock):
    size = len(payload)
    if size < 126:
        head = struct.pack(">BB", 0x80 | opcode, size)
    elif size < 65536:
        head = struct.pack(">BBH", 0x80 | opcode, 126, size)
    else:
        head = struct.pack(">BBQ", 0x80 | opcode, 127, size)
    with lock:
        sock.sendall(head + payload)


def handshake(sock, protocol=None):
    """Takes the upgrade request; returns its path. protocol: the subprotocol
    to choose in the answer (a browser fails a connection whose answer
    chooses none of those it offered)."""
    request = b""
    while b"\r\n\r\n" not in request:
        chunk = sock.recv(4096)
        if not chunk:
            raise Closed()
        request += chunk
    lines = request.decode("latin-1").split("\r\n")
    path = lines[0].split(" ")[1]
    headers = {}
    for line in lines[1:]:
        if ":" in line:
            name, value = line.split(":", 1)
            headers[name.strip().lower()] = value.strip()
    accept = base64.b64encode(
        hashlib.sha1((headers["sec-websocket-key"] + WS_GUID).encode()).digest()).decode()
    chosen = "Sec-WebSocket-Protocol: %s\r\n" % protocol if protocol else ""
    sock.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                  "Connection: Upgrade\r\nSec-WebSocket-Accept: %s\r\n%s\r\n"
                  % (accept, chosen)).encode())
    return path


def configure(fd, baudrate, parity):
    tty.setraw(fd)
    attrs = termios.tcgetattr(fd)
    speed = SPEEDS.get(baudrate, termios.B115200)
    attrs[4] = attrs[5] = speed
    attrs[2] &= ~(termios.PARENB | termios.PARODD | termios.CSTOPB | termios.CRTSCTS)
    if parity == "even":
        attrs[2] |= termios.PARENB
    termios.tcsetattr(fd, termios.TCSANOW, attrs)


def open_device(path, baudrate, parity):
    """The open descriptor, or the error word for the stand-in."""
    try:
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    except FileNotFoundError:
        return None, "missing"
    except OSError as error:
        return None, error.strerror
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        os.close(fd)
        return None, "busy"
    configure(fd, baudrate, parity)
    return fd, None


def relay(sock, fd, lock):
    """Line bytes both ways until either side ends. True when the device
    ended (hung up), False when the page closed the port."""
    done = threading.Event()
    lost = threading.Event()

    def device_to_socket():
        try:
            while not done.is_set():
                ready, _, _ = select.select([fd], [], [], 0.05)
                if not ready:
                    continue
                try:
                    data = os.read(fd, 65536)
                except BlockingIOError:
                    continue
                if not data:
                    break
                send_frame(sock, 0x2, data, lock)
        except OSError:
            pass  # EIO: the simulator hung up
        if not done.is_set():
            lost.set()
            done.set()
            try:
                send_frame(sock, 0x8, struct.pack(">H", 1011) + b"device lost", lock)
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    reader = threading.Thread(target=device_to_socket, daemon=True)
    reader.start()
    try:
        while not done.is_set():
            opcode, payload = recv_frame(sock)
            if opcode == 0x8:
                break
            if opcode == 0x9:
                send_frame(sock, 0xA, payload, lock)
            elif opcode == 0x2:
                view = memoryview(payload)
                while view:
                    try:
                        view = view[os.write(fd, view):]
                    except BlockingIOError:
                        select.select([], [fd], [], 1.0)
    except (Closed, OSError):
        pass
    done.set()
    reader.join()
    return lost.is_set()


def serve_client(sock):
    # Each piece of an answer goes out at once: with Nagle's algorithm a
    # piece sent while the last one is unacknowledged waits for the page's
    # delayed acknowledgement (40 ms), as a paced line's answers come in
    # pieces.
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    lock = threading.Lock()
    fd = None
    try:
        path = handshake(sock)
        opcode, payload = recv_frame(sock)
        request = json.loads(payload.decode()).get("open", {}) if opcode == 0x1 else {}
        fd, error = open_device(path, int(request.get("baudRate", 115200)),
                                request.get("parity", "none"))
        if error:
            send_frame(sock, 0x1, json.dumps({"error": error}).encode(), lock)
            return
        send_frame(sock, 0x1, b'{"opened": true}', lock)
        device_lost = relay(sock, fd, lock)
        # The device is let go before the page hears that its port closed,
        # as a real port is: the next open finds it free.
        os.close(fd)
        fd = None
        if not device_lost:
            send_frame(sock, 0x8, struct.pack(">H", 1000), lock)
    except (Closed, OSError, ValueError, KeyError, IndexError):
        pass
    finally:
        if fd is not None:
            os.close(fd)
        sock.close()


def serve(handle, announce):
    """Serves handle(client socket), each client on a thread of its own, on a
    free port of 127.0.0.1, whose number announce(port) makes the first
    line; until SIGTERM or end of standard input."""
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    print(announce(server.getsockname()[1]), flush=True)
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    while True:
        client, _ = server.accept()
        threading.Thread(target=handle, args=(client,), daemon=True).start()


def main():
    serve(serve_client, lambda port: "ws://127.0.0.1:%d" % port)


if __name__ == "__main__":
    main()
