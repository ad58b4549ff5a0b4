#!/usr/bin/env python3
"""Soak run of tav_serial_service: updates back to back while hostile clients churn.

Starts one tav_serial_service (free port, a token, the simulators' pseudo-
terminals allowed) and tav_ble_sim adapters, then for the time given:

  * updates each update simulator back to back with `tav_ble update`, a fresh
    random image each time, alternating a relayed run and an --at-host job;
    in the middle of each update another client asks for the same device
    (an open, or a job) and must be told "device busy";
  * runs hostile and careless clients against the service: garbage instead
    of a handshake, handshakes that never end, wrong and missing tokens,
    oversized messages, messages cut mid-frame, binary and unmasked frames,
    broken JSON, floods of requests from a client that never reads, idle
    clients, refused devices, clients that open a device (or start a job
    on it) and vanish holding it, and jobs whose client stops reading;
  * samples the service: VmRSS, open descriptors, its log's size and the
    job folders in its TMPDIR.

At the end it stops the simulators (SIGTERM: they write their dumps), checks
that each one's flash holds the last image written to it, and prints a table.
Exit status 1 if an update failed, a flash did not match, the service died
or ended badly, job folders were left, a busy device was handed out or a
line of the service's log holds raw control characters; 2 on a usage error.
doc/benchmarks.md says what each figure means. Only the standard library is used (the WebSocket client is
written here, over a plain socket).

    bench/soak/soak.py --minutes 10
    bench/soak/soak.py --seconds 60 --build build-asan
"""

import argparse
import base64
import hashlib
import json
import os
import random
import re
import secrets
import select
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))

WS_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
# The service's limit for one message (ServiceLimits::maxMessageBytes).
MAX_MESSAGE_BYTES = 1 << 20
# The service ends a handshake that takes longer than this (seconds).
HANDSHAKE_LIMIT = 5.0
# How long a device may stay taken after its client vanished (the service
# notices the closed connection; a job is interrupted, then killed 1 s later).
RELEASE_WAIT = 6.0
# The bootloader version from which an application image goes to the top of
# the board's window instead of 0x78000 (as the tool places it).
WINDOW_BOOTLOADER_VERSION = 0x02030003
DEFAULT_IMAGE_ADDRESS = 0x78000
# The step line of a completed update: "UPDATE    .....    OK".
UPDATE_OK = re.compile(rb"(?:^|[\r\n])UPDATE[ \t.]*OK")
TOOL_TIMEOUT = 150.0


def log(text):
    sys.stderr.write(time.strftime("%H:%M:%S ") + text + "\n")
    sys.stderr.flush()


# --------------------------------------------------------------------------
# A minimal WebSocket client (RFC 6455): handshake and framing, client side.


class WsClosed(Exception):
    """The peer closed the connection (or reset it)."""


def mask_bytes(payload, key):
    if not payload:
        return b""
    n = len(payload)
    stream = (key * (n // 4 + 1))[:n]
    return (int.from_bytes(payload, "big") ^ int.from_bytes(stream, "big")).to_bytes(n, "big")


def frame_bytes(opcode, payload, fin=True, masked=True, declared=None):
    """One frame; declared overrides the length the header announces."""
    length = len(payload) if declared is None else declared
    head = bytearray([(0x80 if fin else 0) | opcode])
    bit = 0x80 if masked else 0
    if length < 126:
        head.append(bit | length)
    elif length < 65536:
        head.append(bit | 126)
        head += struct.pack(">H", length)
    else:
        head.append(bit | 127)
        head += struct.pack(">Q", length)
    if not masked:
        return bytes(head) + payload
    key = os.urandom(4)
    return bytes(head) + key + mask_bytes(payload, key)


class WsClient:
    def __init__(self, port, timeout=10.0, rcvbuf=None):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if rcvbuf:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.sock.settimeout(timeout)
        self.sock.connect(("127.0.0.1", port))
        self.buffer = b""
        self.status = None
        self.body = b""

    # -- raw bytes
    def send_raw(self, data):
        self.sock.sendall(data)

    def _fill(self, deadline):
        left = deadline - time.monotonic()
        if left <= 0:
            raise socket.timeout("timed out")
        self.sock.settimeout(left)
        try:
            chunk = self.sock.recv(65536)
        except ConnectionResetError as e:
            raise WsClosed("reset") from e
        if not chunk:
            raise WsClosed("closed")
        self.buffer += chunk

    def _take(self, n, deadline):
        while len(self.buffer) < n:
            self._fill(deadline)
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    # -- handshake
    def handshake(self, token, timeout=10.0, headers=()):
        key = base64.b64encode(os.urandom(16)).decode()
        lines = [
            "GET / HTTP/1.1",
            "Host: 127.0.0.1",
            "Upgrade: websocket",
            "Connection: Upgrade",
            "Sec-WebSocket-Key: " + key,
            "Sec-WebSocket-Version: 13",
        ]
        if token is not None:
            lines.append("Authorization: Bearer " + token)
        lines += list(headers)
        self.send_raw(("\r\n".join(lines) + "\r\n\r\n").encode())
        deadline = time.monotonic() + timeout
        while b"\r\n\r\n" not in self.buffer:
            self._fill(deadline)
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        status_line = head.split(b"\r\n", 1)[0].decode("latin-1")
        parts = status_line.split()
        self.status = int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else None
        if self.status == 101:
            expected = base64.b64encode(hashlib.sha1((key + WS_GUID).encode()).digest())
            if expected not in head:
                raise RuntimeError("handshake answer without the right Sec-WebSocket-Accept")
            return 101
        # A refusal: its body says why (read what has come, briefly).
        try:
            end = time.monotonic() + 1.0
            while True:
                self._fill(end)
        except (WsClosed, socket.timeout, OSError):
            pass
        self.body, self.buffer = self.buffer, b""
        return self.status

    # -- frames
    def send_text(self, text):
        self.send_raw(frame_bytes(0x1, text.encode() if isinstance(text, str) else text))

    def send_json(self, obj):
        self.send_text(json.dumps(obj))

    def recv_frame(self, deadline):
        b0, b1 = self._take(2, deadline)
        opcode = b0 & 0x0F
        length = b1 & 0x7F
        if length == 126:
            length = struct.unpack(">H", self._take(2, deadline))[0]
        elif length == 127:
            length = struct.unpack(">Q", self._take(8, deadline))[0]
        key = self._take(4, deadline) if b1 & 0x80 else None
        payload = self._take(length, deadline)
        if key:
            payload = mask_bytes(payload, key)
        return bool(b0 & 0x80), opcode, payload

    def recv_message(self, timeout=10.0):
        """(opcode, payload) of the next data message; pings are answered.
        Raises WsClosed on a close frame or a closed connection."""
        deadline = time.monotonic() + timeout
        parts = []
        first = None
        while True:
            fin, opcode, payload = self.recv_frame(deadline)
            if opcode == 0x9:
                self.send_raw(frame_bytes(0xA, payload))
                continue
            if opcode == 0xA:
                continue
            if opcode == 0x8:
                code = struct.unpack(">H", payload[:2])[0] if len(payload) >= 2 else None
                raise WsClosed("close frame %s" % code)
            if opcode != 0x0:
                first = opcode
            parts.append(payload)
            if fin:
                return first, b"".join(parts)

    def recv_json(self, timeout=10.0):
        opcode, payload = self.recv_message(timeout)
        return json.loads(payload.decode("utf-8", "replace"))

    def wait_closed(self, timeout, give_up=None):
        """True when the service closes the connection within timeout; None
        when give_up() said to stop waiting first."""
        deadline = time.monotonic() + timeout
        try:
            while True:
                self.buffer = b""
                if give_up is not None and give_up():
                    return None
                try:
                    self._fill(min(deadline, time.monotonic() + 0.5))
                except socket.timeout:
                    if time.monotonic() >= deadline:
                        raise
        except WsClosed:
            return True
        except socket.timeout:
            return False
        except OSError:
            return True

    def close(self, reset=False):
        try:
            if reset:
                self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.sock.close()
        except OSError:
            pass

    def close_politely(self):
        try:
            self.send_raw(frame_bytes(0x8, struct.pack(">H", 1000)))
        except OSError:
            pass
        self.close()


# --------------------------------------------------------------------------
# Processes


def pdeathsig():
    # The children go when the soak dies, whatever kills it.
    try:
        import ctypes

        ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGTERM)
    except OSError:
        pass


def read_line(stream, timeout):
    """The first line a child prints on a pipe, or None."""
    fd = stream.fileno()
    data = b""
    deadline = time.monotonic() + timeout
    while b"\n" not in data:
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        ready, _, _ = select.select([fd], [], [], left)
        if not ready:
            return None
        chunk = os.read(fd, 4096)
        if not chunk:
            return None
        data += chunk
    return data.split(b"\n", 1)[0].decode(errors="replace").strip()


class Sim:
    def __init__(self, binary, name, workdir):
        self.name = name
        self.dump = os.path.join(workdir, name + ".dump.json")
        self.err = open(os.path.join(workdir, name + ".stderr"), "wb")
        self.proc = subprocess.Popen(
            [binary, "--restart-time", "0.3", "--dump", self.dump],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=self.err,
            preexec_fn=pdeathsig,
        )
        self.path = read_line(self.proc.stdout, 20.0)
        if not self.path:
            raise RuntimeError("%s printed no device path" % name)
        self.last_image = None  # bytes of the last update, if it succeeded
        self.last_failed = False

    def stop(self, timeout=20.0):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None
        finally:
            self.err.close()


def rss_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def fd_count(pid):
    try:
        return len(os.listdir("/proc/%d/fd" % pid))
    except OSError:
        return None


def tenth_floors(samples, duration):
    """The lowest RSS sampled in each tenth of the run, in MiB: the shape of
    the floor over the run (flat after the warm-up, or rising)."""
    tenth = max(duration, 1e-9) / 10.0
    floors = []
    for i in range(10):
        rss = [s[1] for s in samples if i * tenth <= s[0] < (i + 1) * tenth]
        floors.append("%.1f" % (min(rss) / 1024.0) if rss else "-")
    return " ".join(floors) + " MiB"


def load_average():
    try:
        with open("/proc/loadavg") as f:
            return f.read().split()[0]
    except OSError:
        return "-"


def built_with_asan(binary):
    try:
        with open(binary, "rb") as f:
            tail = b""
            for chunk in iter(lambda: f.read(1 << 20), b""):
                if b"__asan_init" in tail + chunk:
                    return True
                tail = chunk[-16:]
    except OSError:
        pass
    return False


# Characters that change how a terminal or an editor shows the rest of a
# line: the service writes a client's text escaped, never these raw.
RAW_CONTROLS = re.compile(rb"[\x00-\x08\x0b-\x1f\x7f]|\xc2[\x80-\x9f]")
LAYOUT_MARKS = re.compile("[\u2028\u2029\u202a-\u202e\u2066-\u2069]")


def audit_log(path):
    """Lines of the service's log with raw control characters, and with
    Unicode line separators or bidirectional marks."""
    controls = marks = 0
    with open(path, "rb") as f:
        for line in f:
            line = line.rstrip(b"\r\n")
            controls += bool(RAW_CONTROLS.search(line))
            marks += bool(LAYOUT_MARKS.search(line.decode("utf-8", "replace")))
    return controls, marks


def job_folders(tmpdir):
    try:
        return sorted(n for n in os.listdir(tmpdir) if n.startswith("tav_job."))
    except OSError:
        return []


# --------------------------------------------------------------------------
# The run


class Soak:
    def __init__(self, args):
        self.args = args
        self.deadline = None
        self.lock = threading.Lock()
        self.stop_event = threading.Event()
        self.hostile_done = threading.Event()  # the run's time is over for the hostile loops
        self.updates = {"relayed": [0, 0], "at-host": [0, 0]}  # done, failed
        self.update_times = {"relayed": [], "at-host": []}
        self.failures = []  # text of each failed update
        self.probes = {"busy": 0, "handed out": 0, "skipped": 0, "other": 0}
        self.hostile = {}  # kind -> [run, as expected, unexpected]
        self.unexpected = []  # the first of the unexpected hostile outcomes
        self.slow = {"done": 0, "failed": 0, "abandoned": 0, "busy": 0}
        self.samples = []  # (t, rss, fds, log bytes, job folders)
        self.service_died = None
        self.flooded = 0  # requests the floods got out
        self.tools = set()  # tav_ble runs under way

    # -- bookkeeping
    def note(self, kind, ok, why=""):
        with self.lock:
            entry = self.hostile.setdefault(kind, [0, 0, 0])
            entry[0] += 1
            entry[1 if ok else 2] += 1
            if not ok and len(self.unexpected) < 40:
                self.unexpected.append("%s: %s" % (kind, why))

    def unexpect(self, text):
        with self.lock:
            if len(self.unexpected) < 40:
                self.unexpected.append(text)

    def running(self):
        return not self.stop_event.is_set() and time.monotonic() < self.deadline

    # -- set-up
    def start(self):
        a = self.args
        self.workdir = tempfile.mkdtemp(prefix="tav_soak.")
        self.tmpdir = os.path.join(self.workdir, "tmp")
        os.mkdir(self.tmpdir, 0o700)
        self.token = secrets.token_hex(32)
        self.token_file = os.path.join(self.workdir, "token")
        fd = os.open(self.token_file, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        os.write(fd, (self.token + "\n").encode())
        os.close(fd)

        self.sims = [Sim(a.sim, "update%d" % i, self.workdir) for i in range(a.sims)]
        # The hostile clients' own adapters: one they open and vanish with,
        # one for jobs whose client stops reading; and one never allowed.
        self.grab_sim = Sim(a.sim, "grab", self.workdir)
        self.slow_sim = Sim(a.sim, "slowjob", self.workdir)
        self.refused_sim = Sim(a.sim, "refused", self.workdir)
        allowed = self.sims + [self.grab_sim, self.slow_sim]

        self.log_path = os.path.join(self.workdir, "service.log")
        self.log_file = open(self.log_path, "wb")
        command = [a.service, "--port", "0", "--token-file", self.token_file,
                   "--tool", a.tool, "--idle-timeout", str(a.idle_timeout)]
        for sim in allowed:
            command += ["--allow", sim.path]
        env = dict(os.environ, TMPDIR=self.tmpdir)
        self.sanitized = built_with_asan(a.service)
        if self.sanitized and "quarantine_size_mb" not in env.get("ASAN_OPTIONS", ""):
            # AddressSanitizer keeps up to 256 MiB of freed memory by default,
            # which would hide the service's own figures; 16 MiB still
            # catches a use after free of anything recent.
            env["ASAN_OPTIONS"] = ":".join(
                o for o in (env.get("ASAN_OPTIONS", ""), "quarantine_size_mb=16") if o)
        self.service_asan = env.get("ASAN_OPTIONS", "") if self.sanitized else None
        self.service = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=self.log_file, env=env, preexec_fn=pdeathsig)
        line = read_line(self.service.stdout, 20.0)
        match = re.search(r"listening on port (\d+)", line or "")
        if not match:
            raise RuntimeError("tav_serial_service did not say its port (%r); log in %s"
                               % (line, self.log_path))
        self.port = int(match.group(1))
        # Its standard output is not read again: nothing else comes there,
        # and an unread pipe would be the soak's fault, not the service's.
        log("service pid %d on port %d; simulators %s; work folder %s" % (
            self.service.pid, self.port, " ".join(s.path for s in allowed + [self.refused_sim]),
            self.workdir))

    def remote(self, sim):
        return "%s@127.0.0.1:%d" % (sim.path, self.port)

    # -- sampling
    def sample(self, t0):
        pid = self.service.pid
        if self.service.poll() is not None:
            if self.service_died is None:
                self.service_died = "exited with status %s during the run" % self.service.returncode
                self.stop_event.set()
            return None
        entry = (time.monotonic() - t0, rss_kib(pid), fd_count(pid),
                 os.path.getsize(self.log_path), len(job_folders(self.tmpdir)))
        self.samples.append(entry)
        return entry

    def sampler(self, t0):
        while self.running():
            self.sample(t0)
            self.stop_event.wait(self.args.sample_interval)

    # -- updates
    def updater(self, index, sim):
        modes = ["relayed", "at-host"] if index % 2 == 0 else ["at-host", "relayed"]
        turn = 0
        rng = random.Random(self.args.seed * 1000 + index)
        while self.running():
            mode = modes[turn % 2]
            turn += 1
            size = rng.randint(4 * 1024, 16 * 1024)
            image = rng.randbytes(size)
            path = os.path.join(self.workdir, "%s.image%d.bin" % (sim.name, turn % 2))
            with open(path, "wb") as f:
                f.write(image)
            command = [self.args.tool, "update", path, "-d", self.remote(sim)]
            if mode == "at-host":
                command.append("--at-host")
            env = dict(os.environ, TAV_BLE_TOKEN=self.token)
            env.pop("TAV_BLE_AT_HOST", None)
            started = time.monotonic()
            ok, why = self.run_update(command, env, sim, turn)
            took = time.monotonic() - started
            with self.lock:
                self.updates[mode][0 if ok else 1] += 1
                if ok:
                    self.update_times[mode].append(took)
                else:
                    self.failures.append("%s %s #%d: %s" % (sim.name, mode, turn, why))
            if ok:
                sim.last_image, sim.last_failed = image, False
            else:
                sim.last_failed = True
                log("update of %s (%s) failed: %s" % (sim.name, mode, why))
                self.stop_event.wait(1.0)  # no storm of failures

    def run_update(self, command, env, sim, turn):
        proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=env)
        with self.lock:
            self.tools.add(proc)
        try:
            return self.watch_update(proc, sim, turn)
        finally:
            with self.lock:
                self.tools.discard(proc)

    def watch_update(self, proc, sim, turn):
        out, err = bytearray(), bytearray()

        def drain(stream, into):
            for chunk in iter(lambda: stream.read1(65536), b""):
                into += chunk

        readers = [threading.Thread(target=drain, args=(proc.stdout, out), daemon=True),
                   threading.Thread(target=drain, args=(proc.stderr, err), daemon=True)]
        for r in readers:
            r.start()
        # Once the image is being written the device is surely the update's:
        # another client asking for it must hear "device busy".
        deadline = time.monotonic() + TOOL_TIMEOUT
        probed = False
        while proc.poll() is None and time.monotonic() < deadline:
            if not probed and b"Writing data" in out:
                probed = True
                self.busy_probe(sim, proc, turn)
            time.sleep(0.01)
        if proc.poll() is None:
            proc.kill()
            proc.wait()
            for r in readers:
                r.join(5)
            return False, "no end within %d s" % TOOL_TIMEOUT
        for r in readers:
            r.join(10)
        if not probed:
            with self.lock:
                self.probes["skipped"] += 1
        tail = (bytes(err).decode(errors="replace").strip().splitlines() or [""])[-1][:300]
        if proc.returncode != 0:
            return False, "status %d: %s" % (proc.returncode, tail)
        if not UPDATE_OK.search(bytes(out)):
            return False, "no UPDATE OK in its output"
        return True, ""

    def busy_probe(self, sim, proc, turn):
        """Asks for the device of a running update: an open, or a job."""
        as_job = turn % 4 >= 2
        try:
            c = WsClient(self.port, timeout=5.0)
            if c.handshake(self.token) != 101:
                raise RuntimeError("handshake %s" % c.status)
            if as_job:
                c.send_json({"action": "job", "params": {"command": "info", "device": sim.path,
                                                         "options": [], "image_bytes": 0}})
            else:
                c.send_json({"action": "open", "params": {"device": sim.path,
                                                          "baudrate": 115200}})
            answer = c.recv_json(5.0)
        except Exception as e:  # noqa: BLE001 - any failure is an outcome here
            with self.lock:
                self.probes["other"] += 1
                self.unexpected.append("busy probe: %s" % e)
            return
        still_running = proc.poll() is None
        try:
            if answer.get("done") is False and answer.get("reason") == "device busy":
                with self.lock:
                    self.probes["busy"] += 1
            elif answer.get("done") is True and still_running:
                with self.lock:
                    self.probes["handed out"] += 1
                    self.unexpected.append("busy probe (%s): the service handed out %s while "
                                           "an update ran on it: %s" % (
                                               "job" if as_job else "open", sim.path, answer))
            elif not still_running:
                with self.lock:
                    self.probes["skipped"] += 1
            else:
                with self.lock:
                    self.probes["other"] += 1
                    self.unexpected.append("busy probe: %s" % answer)
            if answer.get("done") is True and not as_job:
                c.send_json({"action": "close", "params": {"device": sim.path}})
                try:
                    c.recv_json(3.0)
                except Exception:  # noqa: BLE001
                    pass
        finally:
            c.close_politely()

    # -- hostile clients
    def handshaken(self, timeout=5.0, rcvbuf=None):
        c = WsClient(self.port, timeout=timeout, rcvbuf=rcvbuf)
        status = c.handshake(self.token, timeout)
        if status != 101:
            c.close()
            raise RuntimeError("handshake answered %s: %r" % (status, c.body[:200]))
        return c

    def alive_check(self, c):
        """The connection still answers an info request."""
        c.send_json({"action": "info"})
        for _ in range(5):
            answer = c.recv_json(5.0)
            if "info" in answer:
                return True
        return False

    def h_garbage(self, rng):
        c = WsClient(self.port, timeout=5.0)
        try:
            kind = rng.randrange(3)
            if kind == 0:
                data = os.urandom(rng.randint(1, 16384))
            elif kind == 1:
                data = b"GET / HTTP/1.1\r\nHost: x\r\n" + b"X-Junk: " + b"a" * 20000 + b"\r\n\r\n"
            else:
                data = b"POST /job HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"
            try:
                c.send_raw(data)
            except OSError:
                return self.note("garbage handshake", True)
            closed = c.wait_closed(HANDSHAKE_LIMIT + 3)
            self.note("garbage handshake", closed, "connection not closed")
        finally:
            c.close()

    def h_wrong_token(self, rng):
        c = WsClient(self.port, timeout=5.0)
        try:
            token = None if rng.random() < 0.3 else secrets.token_hex(rng.choice([1, 32, 200]))
            status = c.handshake(token)
            self.note("wrong or no token", status == 401, "answered %s" % status)
        finally:
            c.close()

    def h_origin(self, rng):
        c = WsClient(self.port, timeout=5.0)
        try:
            status = c.handshake(self.token, headers=["Origin: http://evil.example"])
            self.note("web page origin", status == 403, "answered %s" % status)
        finally:
            c.close()

    def h_oversized(self, rng):
        c = self.handshaken()
        try:
            if rng.random() < 0.5:
                payload = b'{"action": "info", "pad": "' + b"x" * MAX_MESSAGE_BYTES + b'"}'
                try:
                    c.send_raw(frame_bytes(0x1, payload))
                except OSError:
                    return self.note("oversized message", True)
            else:
                # A header that announces far more than any limit, then a little.
                try:
                    c.send_raw(frame_bytes(0x1, b"{" * 100, declared=1 << 62)[:120])
                except OSError:
                    return self.note("oversized message", True)
            self.note("oversized message", c.wait_closed(5.0), "connection not closed")
        finally:
            c.close()

    def h_cut(self, rng):
        c = self.handshaken()
        try:
            message = json.dumps({"action": "open", "params": {"device": self.grab_sim.path}})
            whole = frame_bytes(0x1, message.encode())
            c.send_raw(whole[: rng.randint(1, len(whole) - 1)])
            time.sleep(rng.random() * 0.2)
        finally:
            c.close(reset=rng.random() < 0.5)
        self.note("message cut mid-frame", True)

    def h_binary(self, rng):
        c = self.handshaken()
        try:
            payload = (json.dumps({"action": "info"}).encode() if rng.random() < 0.5
                       else os.urandom(rng.randint(1, 4096)))
            c.send_raw(frame_bytes(0x2, payload))
            # Either the service answers it, ignores it, or closes: all fine,
            # as long as it goes on serving.
            try:
                ok = self.alive_check(c)
            except (WsClosed, OSError):
                ok = True
            self.note("binary frame", ok, "no answer to info after it")
        except socket.timeout:
            self.note("binary frame", False, "neither answered nor closed")
        finally:
            c.close()

    def h_unmasked(self, rng):
        c = self.handshaken()
        try:
            c.send_raw(frame_bytes(0x1, json.dumps({"action": "info"}).encode(), masked=False))
            self.note("unmasked frame", c.wait_closed(5.0), "connection not closed")
        finally:
            c.close()

    def h_broken_json(self, rng):
        c = self.handshaken()
        try:
            texts = ["{", "[1,2", "\"\x00\"", "null", '{"action": 7}',
                     '{"action": "' + "z" * 5000 + '"}', '{"action": "write", "params": '
                     '{"device": "x", "buff": [1, 2, 300]}}', '{"action": "open"}',
                     '{"action": "\u001b[2J\u0085\u2028\u202eevil"}',
                     r'{"action": "\u001b[2J\u0085\u2028\u202eevil"}',
                     r'{"action": "open", "params": {"device": "/dev/\u001b]0;x\u0007"}}']
            for text in rng.sample(texts, 4):
                c.send_text(text)
            ok = self.alive_check(c)
            self.note("broken JSON and unknown actions", ok, "no answer to info after them")
        except (WsClosed, OSError, socket.timeout) as e:
            self.note("broken JSON and unknown actions", False, "closed: %s" % e)
        finally:
            c.close()

    def h_bad_utf8(self, rng):
        # A text message must be UTF-8: the connection fails (close 1007).
        c = self.handshaken()
        try:
            c.send_text(b'{"action": "info", "x": "\xff\xfe"}')
            try:
                c.recv_message(5.0)
                ok, why = False, "answered"
            except WsClosed as e:
                ok, why = True, str(e)
            self.note("text that is not UTF-8", ok, why)
        finally:
            c.close()

    def h_flood(self, rng):
        # Requests as fast as they go, for a few seconds, from a client that
        # never reads its answers (a tiny receive buffer), then a reset. The
        # service may drop it or keep up; it must go on serving the others.
        c = self.handshaken(rcvbuf=4096)
        try:
            request = frame_bytes(0x1, json.dumps({"action": "info"}).encode())
            c.sock.settimeout(0.2)
            sent = 0
            end = time.monotonic() + self.args.flood_seconds
            try:
                while time.monotonic() < end:
                    try:
                        c.sock.sendall(request * 100)
                        sent += 100
                    except socket.timeout:
                        pass  # the service reads no faster than it answers
            except OSError:
                pass  # dropped
            self.note("request flood, never reads", True)
            with self.lock:
                self.flooded += sent
        finally:
            c.close(reset=True)

    def h_refused(self, rng):
        c = self.handshaken()
        try:
            name = rng.choice([self.refused_sim.path, "/etc/passwd", "/dev/ttyS0", "/dev/nope",
                               "../../dev/" + os.path.basename(self.refused_sim.path)])
            if rng.random() < 0.5:
                c.send_json({"action": "open", "params": {"device": name}})
            else:
                c.send_json({"action": "job", "params": {"command": "info", "device": name,
                                                         "options": [], "image_bytes": 0}})
            answer = c.recv_json(5.0)
            ok = answer.get("done") is False and answer.get("reason") == "device not allowed"
            self.note("refused device", ok, "%s answered %s" % (name, answer))
        finally:
            c.close_politely()

    def h_bad_job(self, rng):
        c = self.handshaken()
        try:
            device = self.grab_sim.path
            params = rng.choice([
                {"command": "info", "device": device, "options": ["-dbgo", "/tmp/x"]},
                {"command": "info", "device": device, "options": ["--at-host"]},
                {"command": "update", "device": device, "image_bytes": 0},
                {"command": "update", "device": device, "image_bytes": 1 << 40},
                {"command": "rm", "device": device},
                {"command": "info", "device": device + "@127.0.0.1:1"},
                {"command": "info", "device": device, "options": ["-dbgf", "%(message)2000000000s"]},
                {"command": "info", "device": device, "options": "-h"},
            ])
            c.send_json({"action": "job", "params": params})
            answer = c.recv_json(5.0)
            self.note("job refused for its request", answer.get("done") is False,
                      "%s answered %s" % (params, answer))
        finally:
            c.close_politely()

    def take_grab_device(self, c, as_job, image_bytes=0):
        """Asks for the grab simulator until it is given (the last client
        that vanished with it may not be noticed yet); the answer."""
        end = time.monotonic() + RELEASE_WAIT
        while True:
            if as_job:
                c.send_json({"action": "job", "params": {
                    "command": "update", "device": self.grab_sim.path, "options": [],
                    "image_bytes": image_bytes}})
            else:
                c.send_json({"action": "open", "params": {"device": self.grab_sim.path}})
            answer = c.recv_json(5.0)
            if answer.get("reason") != "device busy" or time.monotonic() > end:
                return answer
            time.sleep(0.1)

    def h_grab_and_vanish(self, rng):
        """Opens the grab simulator (or claims it with a job whose image
        never comes) and vanishes holding it."""
        with self.grab_lock:
            as_job = rng.random() < 0.35
            kind = "job claims a device, vanishes" if as_job else "opens a device, vanishes"
            c = self.handshaken()
            try:
                answer = self.take_grab_device(c, as_job, image_bytes=4096)
                ok = answer.get("done") is True
                if not ok:
                    return self.note(kind, False, "not given the free device: %s" % answer)
                if not as_job and rng.random() < 0.5:
                    # Leaves a few bytes on their way to the device too.
                    c.send_json({"action": "write", "params": {
                        "device": self.grab_sim.path, "buff": [1, 0xFF, 0xFC, 0x00]}})
                    time.sleep(0.05)
                if as_job and rng.random() < 0.5:
                    half = base64.b64encode(os.urandom(2048)).decode()
                    c.send_json({"action": "image", "params": {"data": half}})
                self.note(kind, True)
            finally:
                c.close(reset=rng.random() < 0.5)

    def h_half_handshake(self, rng):
        c = WsClient(self.port, timeout=5.0)
        try:
            c.send_raw(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n")
            start = time.monotonic()
            closed = c.wait_closed(HANDSHAKE_LIMIT + 5, self.hostile_done.is_set)
            if closed is None:
                return  # the run ended first
            self.note("handshake never finished", closed,
                      "still open %.1f s later" % (time.monotonic() - start))
        finally:
            c.close()

    def h_idle(self, rng):
        # Past its handshake, never asks for anything and never answers a
        # ping: closed after the idle time.
        c = self.handshaken()
        try:
            limit = self.args.idle_timeout
            closed = c.wait_closed(limit + 10, self.hostile_done.is_set)
            if closed is None:
                return  # the run ended first
            self.note("idle client", closed, "still open %d s later" % (limit + 10))
        finally:
            c.close()

    def h_nothing(self, rng):
        time.sleep(0.5)

    def hostile_loop(self, index):
        rng = random.Random(self.args.seed * 7919 + index)
        quick = [self.h_garbage, self.h_wrong_token, self.h_origin, self.h_oversized, self.h_cut,
                 self.h_binary, self.h_unmasked, self.h_broken_json, self.h_refused,
                 self.h_bad_job, self.h_grab_and_vanish, self.h_flood, self.h_bad_utf8]
        # The ones that wait for the service's time limits run beside the loop.
        lingering = [self.h_half_handshake, self.h_idle]
        if self.args.kinds:
            chosen = set(self.args.kinds.split(","))
            quick = [h for h in quick if h.__name__[2:] in chosen] or [self.h_nothing]
            lingering = [h for h in lingering if h.__name__[2:] in chosen]
        busy = {}
        order = []
        while self.running():
            if index == 0:
                for h in lingering:
                    thread = busy.get(h)
                    if thread is None or not thread.is_alive():
                        busy[h] = self.spawn(h, rng)
            if not order:
                order = quick[:]
                rng.shuffle(order)
            h = order.pop()
            self.guard(h, rng)
            time.sleep(rng.uniform(0.01, self.args.hostile_pause))
        self.hostile_done.set()
        for thread in busy.values():
            thread.join(self.args.idle_timeout + 20)

    def spawn(self, h, rng):
        thread = threading.Thread(target=self.guard, args=(h, random.Random(rng.random())),
                                  daemon=True)
        thread.start()
        return thread

    def guard(self, h, rng):
        name = h.__name__[2:]
        try:
            h(rng)
        except Exception as e:  # noqa: BLE001 - an outcome to count, not a crash
            self.note("error in " + name, False, "%s: %s" % (type(e).__name__, e))

    # -- a job whose client stops reading
    def slow_job_loop(self):
        rng = random.Random(self.args.seed * 31 + 5)
        turn = 0
        while self.running():
            turn += 1
            abandon = turn % 3 == 0
            try:
                self.slow_job(rng, abandon)
            except Exception as e:  # noqa: BLE001
                with self.lock:
                    self.slow["failed"] += 1
                self.slow_sim.last_failed = True
                self.unexpect("slow reader job: %s: %s" % (type(e).__name__, e))
                time.sleep(1.0)
            time.sleep(0.2)

    def slow_job(self, rng, abandon):
        size = rng.randint(8 * 1024, 16 * 1024)
        image = os.urandom(size)
        c = self.handshaken(rcvbuf=4096)
        try:
            end = time.monotonic() + RELEASE_WAIT
            while True:
                c.send_json({"action": "job", "params": {
                    "command": "update", "device": self.slow_sim.path,
                    "options": ["-dbg", "DEBUG"], "image_bytes": size}})
                answer = c.recv_json(10.0)
                if answer.get("reason") != "device busy" or time.monotonic() > end:
                    break
                with self.lock:
                    self.slow["busy"] += 1
                time.sleep(0.2)
            if answer.get("done") is not True:
                raise RuntimeError("job refused: %s" % answer)
            for offset in range(0, size, 6000):
                c.send_json({"action": "image", "params": {
                    "data": base64.b64encode(image[offset:offset + 6000]).decode()}})
                answer = c.recv_json(10.0)
                if answer.get("done") is not True:
                    raise RuntimeError("image piece refused: %s" % answer)
            # The job runs; its client stops reading (at DEBUG the log is
            # large: every byte on the line).
            # (not past the run's end by much: the run waits for this job)
            paused = min(rng.uniform(3.0, self.args.slow_pause),
                         max(1.0, self.deadline - time.monotonic()))
            time.sleep(paused)
            if abandon:
                with self.lock:
                    self.slow["abandoned"] += 1
                self.slow_sim.last_failed = True
                return
            output = bytearray()
            deadline = time.monotonic() + TOOL_TIMEOUT
            while True:
                try:
                    message = c.recv_json(max(1.0, deadline - time.monotonic()))
                except WsClosed as e:
                    raise RuntimeError("the connection ended (%s) before the job's end, after "
                                       "%.1f s without reading; %d output bytes read" % (
                                           e, paused, len(output))) from e
                if message.get("job") == "output":
                    output += base64.b64decode(message.get("data", ""))
                elif message.get("job") == "end":
                    status = message.get("status")
                    ok = status == 0 and UPDATE_OK.search(bytes(output))
                    with self.lock:
                        self.slow["done" if ok else "failed"] += 1
                        if not ok:
                            self.unexpected.append("slow reader job ended %s %s" % (
                                status, message.get("reason", "")))
                    if ok:
                        self.slow_sim.last_image, self.slow_sim.last_failed = image, False
                    else:
                        self.slow_sim.last_failed = True
                    return
        finally:
            c.close(reset=abandon)

    # -- the whole run
    def run(self):
        a = self.args
        self.grab_lock = threading.Lock()
        self.start()
        t0 = time.monotonic()
        time.sleep(0.5)
        first = self.sample(t0)
        self.deadline = time.monotonic() + a.seconds
        threads = [threading.Thread(target=self.sampler, args=(t0,), daemon=True)]
        threads += [threading.Thread(target=self.updater, args=(i, s), daemon=True,
                                     name="updates of " + s.name)
                    for i, s in enumerate(self.sims)]
        threads += [threading.Thread(target=self.hostile_loop, args=(i,), daemon=True,
                                     name="hostile loop %d" % i)
                    for i in range(a.hostile)]
        if a.hostile:
            threads.append(threading.Thread(target=self.slow_job_loop, daemon=True,
                                            name="slow-reader jobs"))
        for t in threads:
            t.start()
        load_start = time.monotonic()
        self.load_start = load_average()
        for t in threads[1:]:
            t.join(a.seconds + TOOL_TIMEOUT + 60)
            log("%s ended %.1f s after the start" % (t.name, time.monotonic() - load_start))
        self.stop_event.set()
        threads[0].join(5)
        duration = time.monotonic() - load_start
        # Everything has ended: let the service notice the last closes.
        time.sleep(3.0)
        last = self.sample(t0)
        left = job_folders(self.tmpdir)
        service_status = None
        if self.service.poll() is None:
            self.service.send_signal(signal.SIGTERM)
            try:
                service_status = self.service.wait(15)
            except subprocess.TimeoutExpired:
                self.service.kill()
                self.service.wait()
                service_status = "killed: no end within 15 s of SIGTERM"
        self.log_file.close()
        left_after = job_folders(self.tmpdir)
        log("service stopped %.1f s after the start" % (time.monotonic() - load_start))
        sims = self.sims + [self.slow_sim]
        flash = [self.check_flash(s) for s in sims]
        for s in [self.grab_sim, self.refused_sim]:
            s.stop()
        log("simulators stopped %.1f s after the start" % (time.monotonic() - load_start))
        return self.report(duration, first, last, left, left_after, service_status, flash)

    def check_flash(self, sim):
        status = sim.stop()
        if sim.last_failed or sim.last_image is None:
            return sim.name, None, "not checked (its last update did not complete)"
        try:
            with open(sim.dump) as f:
                dump = json.load(f)
        except (OSError, ValueError) as e:
            return sim.name, False, "no dump (status %s): %s" % (status, e)
        image = sim.last_image
        board = dump.get("board", {})
        base_min, base_max = board.get("image_base_min"), board.get("image_base_max")
        page = board.get("page_size")
        address = DEFAULT_IMAGE_ADDRESS
        if (base_min and base_max and page
                and board.get("bootloader_version", 0) >= WINDOW_BOOTLOADER_VERSION):
            address = base_max - ((len(image) + page - 1) & ~(page - 1))
        for block in dump.get("flash", []):
            start = block["address"]
            data = bytes.fromhex(block["data"])
            if start <= address and address + len(image) <= start + len(data):
                held = data[address - start: address - start + len(image)]
                if held == image:
                    return sim.name, True, "%d bytes at 0x%X" % (len(image), address)
                first = next(i for i in range(len(image)) if held[i] != image[i])
                return sim.name, False, "differs from the last image at 0x%X" % (address + first)
        return sim.name, False, "no flash block holds 0x%X to 0x%X" % (address,
                                                                        address + len(image))

    def report(self, duration, first, last, left, left_after, service_status, flash):
        a = self.args
        samples = [s for s in self.samples if s[1] is not None]
        rows = []

        def row(name, value):
            rows.append((name, value))

        # The allocator settles in the first minutes (its arenas and caches
        # grow to what the load needs; seven minutes in an hour's run here):
        # a quarter of the run, at most ten minutes, counts as warm-up.
        warmup = min(600.0, a.seconds / 4.0)
        half = warmup + (samples[-1][0] - warmup) / 2 if samples else 0
        early = [s[1] for s in samples if warmup <= s[0] < half]
        late = [s[1] for s in samples if s[0] >= half]
        mib = lambda k: "%.1f MiB" % (k / 1024.0)  # noqa: E731
        relayed, at_host = self.updates["relayed"], self.updates["at-host"]

        def median(values):
            return "%.2f s" % statistics.median(values) if values else "-"

        row("duration", "%.0f s (%d update simulators, %d hostile loops)" % (
            duration, a.sims, a.hostile))
        row("service build", "AddressSanitizer (%s)" % self.service_asan
            if self.sanitized else "plain")
        row("machine: cores, load average start / end", "%d, %s / %s" % (
            os.cpu_count() or 0, self.load_start, load_average()))
        row("updates relayed: done / failed", "%d / %d (median %s)" % (
            relayed[0], relayed[1], median(self.update_times["relayed"])))
        row("updates at host: done / failed", "%d / %d (median %s)" % (
            at_host[0], at_host[1], median(self.update_times["at-host"])))
        matched = sum(1 for f in flash if f[1] is True)
        checked = sum(1 for f in flash if f[1] is not None)
        row("flash holds the last image", "%d of %d checked" % (matched, checked))
        row("busy probes mid-update", "%d busy, %d handed out, %d other, %d not run" % (
            self.probes["busy"], self.probes["handed out"], self.probes["other"],
            self.probes["skipped"]))
        row("slow-reader jobs", "%d done, %d failed, %d abandoned" % (
            self.slow["done"], self.slow["failed"], self.slow["abandoned"]))
        total = sum(v[0] for v in self.hostile.values())
        bad = sum(v[2] for v in self.hostile.values())
        row("hostile clients run", "%d (%d not as expected; the floods sent %d requests)" % (
            total, bad, self.flooded))
        if first and last:
            row("service RSS: start / end", "%s / %s" % (mib(first[1]), mib(last[1])))
        if early and late:
            row("service RSS floor (late half) / growth", "%s / %+.1f MiB" % (
                mib(min(late)), (min(late) - min(early)) / 1024.0))
        elif late:
            row("service RSS floor (late half)", mib(min(late)))
        if samples:
            row("service RSS floor by tenth of the run", tenth_floors(samples, duration))
            row("service RSS peak", mib(max(s[1] for s in samples)))
            row("descriptors: start / end / max", "%s / %s / %d" % (
                first[2] if first else "-", last[2] if last else "-",
                max(s[2] for s in samples if s[2] is not None)))
        if first and last and duration > 0:
            grown = last[3] - first[3]
            row("service log", "%d bytes, %.2f MB per hour" % (
                grown, grown / duration * 3600 / 1e6))
        controls, marks = audit_log(self.log_path)
        row("log lines with raw controls / layout marks", "%d / %d" % (controls, marks))
        row("job folders: max seen / left", "%d / %d (%d after its end)" % (
            max([s[4] for s in samples] or [0]), len(left), len(left_after)))
        row("service end (SIGTERM)", self.service_died
            if self.service_died else "status %s" % service_status)

        width = max(len(r[0]) for r in rows)
        print("\nsoak of tav_serial_service, %s" % time.strftime("%Y-%m-%d %H:%M UTC",
                                                                   time.gmtime()))
        for name, value in rows:
            print("  %-*s  %s" % (width, name, value))
        print("\n  hostile clients by kind (run, as expected, not):")
        for kind in sorted(self.hostile):
            run, good, not_good = self.hostile[kind]
            print("    %-36s %6d %6d %4d" % (kind, run, good, not_good))
        for name, ok, text in flash:
            print("  flash of %-10s %s" % (name, text if ok is not False else "MISMATCH: " + text))

        problems = []
        if relayed[1] or at_host[1]:
            problems.append("%d updates failed" % (relayed[1] + at_host[1]))
            problems += ["  " + f for f in self.failures[:20]]
        if relayed[0] + at_host[0] == 0:
            problems.append("no update completed")
        problems += ["flash of %s: %s" % (n, t) for n, ok, t in flash if ok is False]
        if self.service_died:
            problems.append("the service " + self.service_died)
        elif service_status != 0:
            problems.append("the service ended with %s after SIGTERM" % service_status)
        if left or left_after:
            problems.append("job folders left: %s" % " ".join(left or left_after))
        if controls:
            problems.append("%d lines of the service's log hold raw control characters" % controls)
        if self.probes["handed out"]:
            problems.append("a busy device was handed out %d times" % self.probes["handed out"])
        if a.strict and (bad or self.slow["failed"]):
            problems.append("hostile clients not as expected (--strict)")
        if self.unexpected:
            print("\n  not as expected (first %d):" % len(self.unexpected))
            for text in self.unexpected:
                print("    " + text[:300])
        if a.json:
            with open(a.json, "w") as f:
                json.dump({"rows": rows, "hostile": self.hostile, "samples": self.samples,
                           "problems": problems, "unexpected": self.unexpected}, f, indent=1)
        if problems:
            print("\nFAILED:")
            for p in problems:
                print("  " + p)
            print("  service log and dumps kept in " + self.workdir)
            return 1
        print("\nOK")
        if a.keep:
            print("  work folder kept: " + self.workdir)
        else:
            shutil.rmtree(self.workdir, ignore_errors=True)
        return 0

    def cleanup(self):
        self.stop_event.set()
        with self.lock:
            tools = list(self.tools)
        for proc in tools:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        service = getattr(self, "service", None)
        if service is not None and service.poll() is None:
            service.kill()
            service.wait()
        for sim in getattr(self, "sims", []) + [getattr(self, n, None) for n in
                                                 ("grab_sim", "slow_sim", "refused_sim")]:
            if sim is not None and sim.proc.poll() is None:
                sim.proc.kill()
                sim.proc.wait()


def find_binary(explicit, build, relative):
    if explicit:
        return explicit
    candidates = [build] if build else ["build", "build-asan"]
    for folder in candidates:
        path = os.path.join(folder if os.path.isabs(folder) else os.path.join(REPO, folder),
                            relative)
        if os.access(path, os.X_OK):
            return path
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    span = parser.add_mutually_exclusive_group()
    span.add_argument("--minutes", type=float, help="how long the load runs")
    span.add_argument("--seconds", type=float, help="the same in seconds (default 60)")
    parser.add_argument("--build", help="build folder (default: build, else build-asan)")
    parser.add_argument("--service", help="tav_serial_service to soak")
    parser.add_argument("--tool", help="tav_ble for the updates and the service's jobs")
    parser.add_argument("--sim", help="tav_ble_sim")
    parser.add_argument("--sims", type=int, default=2, help="update simulators (default 2)")
    parser.add_argument("--hostile", type=int, default=2,
                        help="hostile client loops (default 2; 0: updates alone, a baseline)")
    parser.add_argument("--hostile-pause", type=float, default=0.1,
                        help="longest pause between one loop's hostile clients (s, default 0.1)")
    parser.add_argument("--slow-pause", type=float, default=12.0,
                        help="longest time a slow reader stops reading (s, default 12)")
    parser.add_argument("--idle-timeout", type=int, default=10,
                        help="the service's --idle-timeout (default 10)")
    parser.add_argument("--kinds", help="only these hostile clients, by name, comma-separated "
                        "(garbage, wrong_token, origin, oversized, cut, binary, unmasked, "
                        "broken_json, bad_utf8, refused, bad_job, grab_and_vanish, flood, "
                        "half_handshake, idle); the slow-reader jobs run whatever the choice")
    parser.add_argument("--flood-seconds", type=float, default=1.0,
                        help="how long one flooding client sends (default 1)")
    parser.add_argument("--sample-interval", type=float, default=2.0,
                        help="seconds between samples of the service (default 2)")
    parser.add_argument("--seed", type=int, default=1,
                        help="seed of the images and of the hostile clients' choices")
    parser.add_argument("--json", help="also write the figures and samples to this file")
    parser.add_argument("--strict", action="store_true",
                        help="also fail when a hostile client met something unexpected")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()
    args.seconds = (args.minutes * 60 if args.minutes is not None
                    else args.seconds if args.seconds is not None else 60.0)
    if args.seconds <= 0 or args.sims < 1 or args.hostile < 0:
        parser.error("the time and --sims must be positive, --hostile 0 or more")
    args.service = find_binary(args.service, args.build, "serial_service/tav_serial_service")
    args.tool = find_binary(args.tool, args.build, "tav_ble/tav_ble")
    args.sim = find_binary(args.sim, args.build, "sim/tav_ble_sim")
    if not (args.service and args.tool and args.sim):
        parser.error("build the programs first (scripts/test), or name them with --build, "
                     "--service, --tool and --sim")
    args.tool = os.path.abspath(args.tool)

    soak = Soak(args)

    def on_signal(signum, frame):
        raise SystemExit(128 + signum)

    signal.signal(signal.SIGTERM, on_signal)
    try:
        return soak.run()
    finally:
        soak.cleanup()


if __name__ == "__main__":
    sys.exit(main())
