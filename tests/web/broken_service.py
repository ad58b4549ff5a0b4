#!/usr/bin/env python3
"""A serial service that breaks the rules, for the page's browser tests.

It takes any page (it offers the page's subprotocol and asks no token) and
misbehaves as the path of the connection's URL says:

  /not-json      answers every request with text that is not JSON
  /refuse-job    refuses every request with a reason full of terminal
                 escapes and a right-to-left override

Prints "127.0.0.1:PORT" on its first line and serves until SIGTERM or end
of standard input. Standard library only.
"""

import json
import threading

from serial_bridge import Closed, handshake, recv_frame, send_frame, serve

HOSTILE_REASON = "\x1b[31mred\x1b[0m \u202edesrever\u202c\r\nERROR forged line"


def answer(path, request):
    if path == "/not-json":
        return "not json at all"
    action = request.get("action", "")
    return json.dumps({"response": action, "done": False, "reason": HOSTILE_REASON})


def serve_client(sock):
    lock = threading.Lock()
    try:
        path = handshake(sock, protocol="tav-ble")
        while True:
            opcode, payload = recv_frame(sock)
            if opcode == 0x8:
                return
            if opcode != 0x1:
                continue
            try:
                request = json.loads(payload.decode())
            except ValueError:
                request = {}
            send_frame(sock, 0x1, answer(path, request).encode(), lock)
    except (Closed, OSError):
        pass
    finally:
        sock.close()


def main():
    serve(serve_client, lambda port: "127.0.0.1:%d" % port)


if __name__ == "__main__":
    main()
