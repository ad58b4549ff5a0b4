// The bridge between one run of the tool's WebAssembly module and the page:
// the Web Serial port the run uses, its waits, its Cancel, and where its
// console, log and --json events go. The module calls it as Module.tavWeb
// (see common/serialport/local_backend_wasm.cpp and its neighbours); every
// method the module awaits settles, whatever the port does: with bytes,
// at the time limit, on Cancel or on a lost port.

// What serialWait() settles with.
const WAIT_LOST = -1;
const WAIT_TIMED_OUT = 0;
const WAIT_DATA = 1;
const WAIT_CANCELLED = 2;

// The bytes the stream may hold for us; a run reads far less between two
// awaits.
const STREAM_BUFFER_BYTES = 1 << 16;

// Names of the granted ports as the tool's -d takes them.
export function portName(index) {
  return `webserial${index + 1}`;
}

// What a port says about itself: USB ids, when it is a USB device.
export function portIds(port) {
  const info = port.getInfo ? port.getInfo() : {};
  return { vid: info.usbVendorId ?? 0, pid: info.usbProductId ?? 0 };
}

// What a service connection's state reads as (wsState).
const SOCKET_CONNECTING = 0;
const SOCKET_OPEN = 1;
const SOCKET_CLOSED = 2;

// The subprotocol a serial service knows the page by, and the one that
// carries its token (a browser's WebSocket sends no Authorization header).
export const PAGE_SUBPROTOCOL = "tav-ble";
export function tokenSubprotocol(token) {
  const bytes = new TextEncoder().encode(token);
  let binary = "";
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return `${PAGE_SUBPROTOCOL}.bearer.${btoa(binary).replace(/=+$/, "").replaceAll("+", "-").replaceAll("/", "_")}`;
}

// The WebSocket address of a service as the tool names it: "host:port",
// or with its scheme.
export function serviceUrl(host) {
  return /^wss?:\/\//i.test(host) ? host : `ws://${host}`;
}

export class TavWebBridge {
  // ports: the granted SerialPort objects, in the order their names number
  // them. onConsole(bytes), onLog(bytes): standard output and error as
  // written. onEvent(object): each --json event. describe(port): a port's
  // description for the list. token: the serial service's token, if any;
  // it stays here, the module never sees it.
  constructor({ ports, onConsole, onLog, onEvent, describe, token }) {
    this.token = token || "";
    this.sockets = new Map(); // id -> { socket, state, messages, code, reason }
    this.nextSocket = 1;
    this.ports = ports;
    this.onConsole = onConsole;
    this.onLog = onLog;
    this.onEvent = onEvent;
    this.describe = describe || (() => "");
    this.module = null;
    this.cancelled = false;
    this.waiters = new Set(); // pending waits, settled early by Cancel or a lost port
    this.open = null; // { port, reader, writer, queue, queued, lost, reading }
    this.closing = Promise.resolve();
  }

  // A Cancel pressed while the module was still loading is passed on now.
  attach(module) {
    this.module = module;
    if (this.cancelled) module._tavBleCancel();
  }

  // A C string the module frees, or 0 for no text.
  textResult(text) {
    if (text === null || text === undefined || text === "") return 0;
    const size = this.module.lengthBytesUTF8(text) + 1;
    const pointer = this.module._malloc(size);
    this.module.stringToUTF8(text, pointer, size);
    return pointer;
  }

  event(line) {
    let parsed;
    try {
      parsed = JSON.parse(line);
    } catch {
      return;
    }
    this.onEvent(parsed);
  }

  // Cancel, as Ctrl-C: the run's interruption is raised and whatever it
  // waits for now ends at once.
  cancel() {
    if (this.cancelled) return;
    this.cancelled = true;
    if (this.module) this.module._tavBleCancel();
    this.wakeAll(WAIT_CANCELLED);
  }

  wakeAll(result) {
    for (const wake of [...this.waiters]) wake(result);
  }

  // A wait that ends on its own after seconds with onTime, or earlier when
  // woken; resolves with what ended it. ready(), when given, says whether
  // new data is enough to end it.
  wait(seconds, onTime, ready = () => true) {
    return new Promise((resolve) => {
      let timer = null;
      const wake = (result) => {
        if (result === WAIT_DATA && !ready()) return;
        if (timer !== null) clearTimeout(timer);
        this.waiters.delete(wake);
        resolve(result);
      };
      this.waiters.add(wake);
      timer = setTimeout(() => wake(onTime), Math.max(0, seconds * 1000));
    });
  }

  async sleep(seconds, endOnCancel) {
    if (endOnCancel && this.cancelled) return 1;
    if (!endOnCancel) {
      await new Promise((resolve) => setTimeout(resolve, Math.max(0, seconds * 1000)));
      return 0;
    }
    const result = await this.wait(seconds, WAIT_TIMED_OUT);
    return result === WAIT_CANCELLED ? 1 : 0;
  }

  serialPortsJson() {
    return JSON.stringify(
      this.ports.map((port, index) => {
        const { vid, pid } = portIds(port);
        return {
          name: portName(index),
          vid,
          pid,
          uuid: vid ? null : "-",
          description: this.describe(port),
        };
      }),
    );
  }

  portNamed(name) {
    const index = this.ports.findIndex((_, i) => portName(i) === name);
    return index < 0 ? null : this.ports[index];
  }

  async serialOpen(name, baudRate, evenParity) {
    await this.closing;
    const port = this.portNamed(name);
    if (!port) {
      return `no port named ${name} on this page (choose the adapter's port with Connect)`;
    }
    try {
      await port.open({
        baudRate,
        dataBits: 8,
        stopBits: 1,
        parity: evenParity ? "even" : "none",
        flowControl: "none",
        bufferSize: STREAM_BUFFER_BYTES,
      });
    } catch (error) {
      return openFailureText(name, error);
    }
    const line = { port, reader: null, writer: null, queue: [], queued: 0, lost: false };
    this.open = line;
    try {
      line.writer = port.writable.getWriter();
      line.reader = port.readable.getReader();
    } catch (error) {
      this.serialClose();
      return `${name}: ${error.message}`;
    }
    line.reading = this.readForever(line);
    return "";
  }

  // Moves every chunk the stream delivers into the queue, until the port
  // closes or is lost.
  async readForever(line) {
    try {
      for (;;) {
        const { value, done } = await line.reader.read();
        if (done) break;
        if (value && value.length) {
          line.queue.push(value);
          line.queued += value.length;
          this.wakeAll(WAIT_DATA);
        }
      }
    } catch {
      // The device was lost (unplugged) or the stream broke.
    }
    if (this.open === line) {
      line.lost = true;
      this.wakeAll(WAIT_LOST);
    }
  }

  // Up to most bytes that have come; null when the port is lost and
  // nothing is left of what came before.
  serialTake(most) {
    const line = this.open;
    if (!line) return null;
    if (line.queued === 0) return line.lost ? null : new Uint8Array(0);
    const size = Math.min(most, line.queued);
    const out = new Uint8Array(size);
    let at = 0;
    while (at < size) {
      const chunk = line.queue[0];
      const take = Math.min(chunk.length, size - at);
      out.set(chunk.subarray(0, take), at);
      at += take;
      if (take === chunk.length) line.queue.shift();
      else line.queue[0] = chunk.subarray(take);
    }
    line.queued -= size;
    return out;
  }

  serialWaiting() {
    const line = this.open;
    if (!line || (line.lost && line.queued === 0)) return -1;
    return line.queued;
  }

  // Until at least `need` bytes are queued (the rest of what a read asks
  // for: the module is woken once, not for every piece of an answer), the
  // port is lost, seconds pass or Cancel is pressed.
  async serialWait(seconds, need = 1) {
    const line = this.open;
    if (!line || line.lost) return WAIT_LOST;
    if (this.cancelled) return WAIT_CANCELLED;
    const enough = () => line.queued >= Math.max(1, need);
    if (enough()) return WAIT_DATA;
    return this.wait(seconds, WAIT_TIMED_OUT, enough);
  }

  async serialWrite(bytes) {
    const line = this.open;
    if (!line || line.lost) return "the device was unplugged or the browser closed its port";
    try {
      await line.writer.write(bytes);
      return "";
    } catch (error) {
      line.lost = true;
      return `the device was unplugged or the browser closed its port (${error.message})`;
    }
  }

  // Starts connecting to a serial service; returns the connection's id.
  wsOpen(host) {
    const id = this.nextSocket++;
    const entry = { socket: null, state: SOCKET_CONNECTING, messages: [], code: 0, reason: "", opened: false };
    this.sockets.set(id, entry);
    const protocols = [PAGE_SUBPROTOCOL];
    if (this.token) protocols.push(tokenSubprotocol(this.token));
    try {
      entry.socket = new WebSocket(serviceUrl(host), protocols);
    } catch (error) {
      // A malformed address, or ws:// from a page served over https.
      entry.state = SOCKET_CLOSED;
      entry.code = -1;
      entry.reason = error && error.message ? error.message : String(error);
      return id;
    }
    const socket = entry.socket;
    socket.binaryType = "arraybuffer";
    socket.onopen = () => {
      entry.state = SOCKET_OPEN;
      entry.opened = true;
      this.wakeAll(WAIT_DATA);
    };
    socket.onmessage = (message) => {
      const data = message.data;
      entry.messages.push(typeof data === "string" ? data : new TextDecoder().decode(data));
      this.wakeAll(WAIT_DATA);
    };
    socket.onclose = (closed) => {
      entry.state = SOCKET_CLOSED;
      entry.code = closed.code;
      entry.reason = closed.reason;
      this.wakeAll(WAIT_DATA);
    };
    return id;
  }

  wsState(id) {
    const entry = this.sockets.get(id);
    return entry ? entry.state : SOCKET_CLOSED;
  }

  // The next message received, or null.
  wsTake(id) {
    const entry = this.sockets.get(id);
    if (!entry || !entry.messages.length) return null;
    return entry.messages.shift();
  }

  // How the connection closed: "CODE OPENED REASON", OPENED 1 when it had
  // been open (code 1006: the browser says no more; -1: it would not even
  // try).
  wsClosedHow(id) {
    const entry = this.sockets.get(id);
    return entry ? `${entry.code} ${entry.opened ? 1 : 0} ${entry.reason}` : "-1 0 ";
  }

  // Until a message comes, the connection opens or closes, seconds pass or
  // Cancel is pressed.
  async wsWait(id, seconds) {
    const entry = this.sockets.get(id);
    if (!entry) return WAIT_LOST;
    if (this.cancelled) return WAIT_CANCELLED;
    if (entry.messages.length) return WAIT_DATA;
    return this.wait(seconds, WAIT_TIMED_OUT);
  }

  wsSend(id, text) {
    const entry = this.sockets.get(id);
    if (!entry || entry.state !== SOCKET_OPEN) return false;
    try {
      entry.socket.send(text);
      return true;
    } catch {
      return false;
    }
  }

  wsClose(id) {
    const entry = this.sockets.get(id);
    if (!entry) return;
    this.sockets.delete(id);
    try {
      if (entry.socket) entry.socket.close(1000);
    } catch {
      // Closing a connection that never came about.
    }
  }

  // Closes what connections a run left open.
  closeSockets() {
    for (const id of [...this.sockets.keys()]) this.wsClose(id);
  }

  // Starts closing the open port; the next open waits for it to finish.
  serialClose() {
    const line = this.open;
    if (!line) return;
    this.open = null;
    this.closing = closeLine(line);
  }
}

async function closeLine(line) {
  try {
    if (line.reader) await line.reader.cancel();
  } catch {
    // A lost port's stream is already gone.
  }
  try {
    if (line.reading) await line.reading;
    if (line.reader) line.reader.releaseLock();
    if (line.writer) line.writer.releaseLock();
  } catch {
    // As above.
  }
  try {
    await line.port.close();
  } catch {
    // Closing a lost port fails; it is closed all the same.
  }
}

// Why a port would not open, in the tool's words.
function openFailureText(name, error) {
  const kind = error && error.name;
  if (kind === "InvalidStateError") {
    return `port ${name} is busy (it is already open, perhaps in another tab of this page)`;
  }
  if (kind === "NetworkError") {
    return `port ${name} is busy or gone (another program may hold it; close it there, or replug the adapter)`;
  }
  if (kind === "NotFoundError") {
    return `no port named ${name} (the adapter was unplugged)`;
  }
  return `could not open port ${name}: ${error && error.message ? error.message : error}`;
}
