// The page's side of the port and the console, without a browser: the
// bridge a run's module awaits (web/page/tav_web.js) against a scripted
// SerialPort, and the terminal view of the console's text.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { TavWebBridge, portName, serviceUrl, tokenSubprotocol } from "../../../web/page/tav_web.js";
import { eventCount, shownEvent, shownText } from "../../../web/page/shown_text.js";
import { TerminalText, TerminalView } from "../../../web/page/terminal.js";

// A SerialPort whose readable stream the test feeds and whose writes it
// records; open() fails with `openError` when given.
class ScriptedPort {
  constructor({ openError = null, info = { usbVendorId: 0x10c4, usbProductId: 0xea60 } } = {}) {
    this.openError = openError;
    this.info = info;
    this.written = [];
    this.opened = [];
    this.closed = 0;
  }

  getInfo() {
    return this.info;
  }

  async open(options) {
    if (this.openError) throw this.openError;
    this.opened.push(options);
    this.readable = new ReadableStream({
      start: (controller) => {
        this.controller = controller;
      },
    });
    this.writable = new WritableStream({ write: (chunk) => this.written.push(...chunk) });
  }

  send(...bytes) {
    this.controller.enqueue(Uint8Array.from(bytes));
  }

  unplug() {
    this.controller.error(new DOMException("The device has been lost.", "NetworkError"));
  }

  async close() {
    this.closed += 1;
  }
}

function bridgeWith(ports) {
  const bridge = new TavWebBridge({ ports, onConsole() {}, onLog() {}, onEvent() {} });
  bridge.attach({ _tavBleCancel() { bridge.moduleCancelled = true; } });
  return bridge;
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("the bridge's serial port", () => {
  test("opens at the speed and parity asked, 8 data bits, no flow control", async () => {
    const port = new ScriptedPort();
    const bridge = bridgeWith([port]);
    assert.equal(await bridge.serialOpen(portName(0), 921600, true), "");
    assert.deepEqual(port.opened[0], {
      baudRate: 921600,
      dataBits: 8,
      stopBits: 1,
      parity: "even",
      flowControl: "none",
      bufferSize: 65536,
    });
  });

  test("hands out bytes in order across chunks, no more than asked", async () => {
    const port = new ScriptedPort();
    const bridge = bridgeWith([port]);
    await bridge.serialOpen(portName(0), 115200, false);
    port.send(1, 2, 3);
    port.send(4, 5);
    await tick();
    assert.equal(bridge.serialWaiting(), 5);
    assert.deepEqual([...bridge.serialTake(2)], [1, 2]);
    assert.deepEqual([...bridge.serialTake(10)], [3, 4, 5]);
    assert.deepEqual([...bridge.serialTake(10)], []);
  });

  test("a wait ends on bytes, at its limit, on Cancel or on a lost port", async () => {
    const port = new ScriptedPort();
    const bridge = bridgeWith([port]);
    await bridge.serialOpen(portName(0), 115200, false);

    const forBytes = bridge.serialWait(5);
    port.send(7);
    assert.equal(await forBytes, 1);
    bridge.serialTake(1);

    assert.equal(await bridge.serialWait(0.01), 0);

    const forCancel = bridge.serialWait(5);
    bridge.cancel();
    assert.equal(await forCancel, 2);
    assert.ok(bridge.moduleCancelled, "the run's interruption is raised");
  });

  // The module is woken once a read's bytes have all come, not for every
  // piece of an answer; at the limit it takes what there is.
  test("a wait for several bytes ends once they have all come, or at its limit", async () => {
    const port = new ScriptedPort();
    const bridge = bridgeWith([port]);
    await bridge.serialOpen(portName(0), 115200, false);

    let ended = false;
    const forFour = bridge.serialWait(5, 4).then((result) => ((ended = true), result));
    port.send(1, 2);
    await tick();
    port.send(3);
    await tick();
    assert.equal(ended, false, "three of four bytes end no wait");
    port.send(4, 5);
    assert.equal(await forFour, 1);
    assert.deepEqual([...bridge.serialTake(4)], [1, 2, 3, 4]);

    assert.equal(await bridge.serialWait(0.01, 3), 0);
    assert.deepEqual([...bridge.serialTake(3)], [5]);
  });

  test("a lost port gives what came before it, then reports the loss", async () => {
    const port = new ScriptedPort();
    const bridge = bridgeWith([port]);
    await bridge.serialOpen(portName(0), 115200, false);
    const waiting = bridge.serialWait(5);
    port.send(9);
    await tick();
    port.unplug();
    assert.equal(await waiting, 1);
    await tick();
    assert.deepEqual([...bridge.serialTake(4)], [9]);
    assert.equal(bridge.serialTake(4), null);
    assert.equal(bridge.serialWaiting(), -1);
    assert.equal(await bridge.serialWait(5), -1);
    assert.match(await bridge.serialWrite(Uint8Array.of(1)), /unplugged/);
  });

  test("writes reach the stream whole", async () => {
    const port = new ScriptedPort();
    const bridge = bridgeWith([port]);
    await bridge.serialOpen(portName(0), 115200, false);
    assert.equal(await bridge.serialWrite(Uint8Array.of(1, 0x4c, 0xfc)), "");
    assert.deepEqual(port.written, [1, 0x4c, 0xfc]);
  });

  test("a port is opened again only once its close has finished", async () => {
    const port = new ScriptedPort();
    const bridge = bridgeWith([port]);
    await bridge.serialOpen(portName(0), 115200, false);
    bridge.serialClose();
    assert.equal(await bridge.serialOpen(portName(0), 921600, false), "");
    assert.equal(port.closed, 1);
    assert.equal(port.opened.length, 2);
  });

  test("open failures are told in words", async () => {
    const cases = [
      [new DOMException("Failed to open serial port.", "NetworkError"), /busy or gone/],
      [new DOMException("The port is already open.", "InvalidStateError"), /busy/],
      [new DOMException("gone", "NotFoundError"), /unplugged/],
    ];
    for (const [error, expected] of cases) {
      const bridge = bridgeWith([new ScriptedPort({ openError: error })]);
      assert.match(await bridge.serialOpen(portName(0), 115200, false), expected);
    }
    assert.match(await bridgeWith([]).serialOpen("webserial3", 115200, false), /no port named webserial3/);
  });

  test("lists the granted ports with their USB identities", () => {
    const bridge = bridgeWith([new ScriptedPort(), new ScriptedPort({ info: {} })]);
    assert.deepEqual(JSON.parse(bridge.serialPortsJson()), [
      { name: "webserial1", vid: 0x10c4, pid: 0xea60, uuid: null, description: "" },
      { name: "webserial2", vid: 0, pid: 0, uuid: "-", description: "" },
    ]);
  });
});

// A browser WebSocket the test drives: it records what the page sends and
// opens, delivers and closes when told.
class ScriptedSocket {
  static made = [];
  constructor(url, protocols) {
    this.url = url;
    this.protocols = protocols;
    this.sent = [];
    ScriptedSocket.made.push(this);
  }
  send(text) {
    this.sent.push(text);
  }
  close(code) {
    this.closedWith = code;
  }
}

describe("the bridge's connections to a serial service", () => {
  function withSockets(token) {
    ScriptedSocket.made = [];
    globalThis.WebSocket = ScriptedSocket;
    const bridge = new TavWebBridge({ ports: [], token, onConsole() {}, onLog() {}, onEvent() {} });
    bridge.attach({ _tavBleCancel() {} });
    return bridge;
  }

  test("the token travels as a base64url subprotocol beside the page's own", () => {
    const bridge = withSockets("s3cret+/ü");
    bridge.wsOpen("gw:8765");
    const [socket] = ScriptedSocket.made;
    assert.equal(socket.url, "ws://gw:8765");
    assert.deepEqual(socket.protocols, ["tav-ble", "tav-ble.bearer.czNjcmV0Ky_DvA"]);
    assert.equal(tokenSubprotocol("s3cret+/ü"), "tav-ble.bearer.czNjcmV0Ky_DvA");
    withSockets("").wsOpen("wss://gw:8765");
    assert.deepEqual(ScriptedSocket.made[0].protocols, ["tav-ble"]);
    assert.equal(serviceUrl("WSS://gw"), "WSS://gw");
  });

  test("a wait ends on the opening, a message, the close or Cancel", async () => {
    const bridge = withSockets("");
    const id = bridge.wsOpen("gw:8765");
    const socket = ScriptedSocket.made[0];
    assert.equal(bridge.wsState(id), 0);
    assert.equal(await bridge.wsWait(id, 0.01), 0, "nothing happened: at the limit");
    let waited = bridge.wsWait(id, 5);
    socket.onopen();
    assert.equal(await waited, 1);
    assert.equal(bridge.wsState(id), 1);
    assert.equal(bridge.wsSend(id, '{"action": "info"}'), true);
    assert.deepEqual(socket.sent, ['{"action": "info"}']);
    waited = bridge.wsWait(id, 5);
    socket.onmessage({ data: '{"info": []}' });
    assert.equal(await waited, 1);
    assert.equal(bridge.wsTake(id), '{"info": []}');
    assert.equal(bridge.wsTake(id), null);
    waited = bridge.wsWait(id, 5);
    socket.onclose({ code: 4401, reason: "no token" });
    assert.equal(await waited, 1);
    assert.equal(bridge.wsState(id), 2);
    assert.equal(bridge.wsClosedHow(id), "4401 1 no token");
    assert.equal(bridge.wsSend(id, "late"), false);
    const other = bridge.wsOpen("gw:8765");
    waited = bridge.wsWait(other, 5);
    bridge.cancel();
    assert.equal(await waited, 2);
    bridge.closeSockets();
    assert.equal(ScriptedSocket.made[1].closedWith, 1000);
  });

  test("an address the browser will not even try is a closed connection with its reason", () => {
    const bridge = withSockets("");
    globalThis.WebSocket = class {
      constructor() {
        throw new SyntaxError("The URL's scheme must be either 'ws' or 'wss'.");
      }
    };
    const id = bridge.wsOpen("http://gw");
    assert.equal(bridge.wsState(id), 2);
    assert.match(bridge.wsClosedHow(id), /^-1 0 The URL's scheme/);
  });
});

describe("the console's terminal view", () => {
  const cases = [
    ["a line\n", "a line\n"],
    ["Writing data 10%\rWriting data 55%\rWriting data 100%\n", "Writing data 100%\n"],
    ["long text\rshort", "shorttext"],
    ["\r\n", "\n"],
  ];
  for (const [written, shown] of cases) {
    test(`shows ${JSON.stringify(written)} as ${JSON.stringify(shown)}`, () => {
      const terminal = new TerminalText();
      terminal.write(new TextEncoder().encode(written));
      assert.equal(terminal.text(), shown);
    });
  }

  test("keeps a character split between two writes", () => {
    const terminal = new TerminalText();
    const bytes = new TextEncoder().encode("Дом\n");
    terminal.write(bytes.subarray(0, 1));
    terminal.write(bytes.subarray(1));
    assert.equal(terminal.text(), "Дом\n");
  });

  // As the module writes its console: byte by byte, read now and then
  // (once a frame), a read falling inside a character or a redraw.
  test("shows bytes written one at a time as the same text, whenever it is read", () => {
    const written = new TextEncoder().encode("Дом 10%\rДом 100%\nready");
    const terminal = new TerminalText();
    const seen = [];
    written.forEach((byte, i) => {
      terminal.writeByte(byte);
      if (i % 3 === 0) seen.push(terminal.text());
    });
    assert.equal(terminal.text(), "Дом 100%\nready");
    assert.ok(seen.every((text) => !text.includes("\ufffd")), "no character cut in two");
    terminal.write(new TextEncoder().encode("!"));
    assert.equal(terminal.text(), "Дом 100%\nready!");
  });

  // The view adds what is new instead of rewriting the whole text; what it
  // shows must stay the whole text, whatever was written between two frames.
  test("a view shown now and then shows the whole text, adding only what is new", () => {
    const textNode = (data) => ({ data, parentNode: null, appendData(more) { this.data += more; } });
    const element = {
      nodes: [],
      ownerDocument: { createTextNode: textNode },
      replaceChildren(...nodes) {
        this.nodes = nodes;
        for (const node of nodes) node.parentNode = this;
      },
      shown() {
        return this.nodes.map((node) => node.data).join("");
      },
    };
    const terminal = new TerminalText();
    const view = new TerminalView(element);
    const pieces = ["step one … OK\n", "Writing 10%", "\rWriting 55%", "\rWriting 100%\n", "", "a\nb\nc", "\r", "d\n\n"];
    for (const piece of pieces) {
      for (const byte of new TextEncoder().encode(piece)) terminal.writeByte(byte);
      const before = element.nodes.length ? element.nodes[0].data.length : 0;
      view.show(terminal);
      assert.equal(element.shown(), terminal.text());
      assert.ok(element.nodes[0].data.length >= before, "ended lines are only ever added to");
    }
    assert.equal(element.shown(), "step one … OK\nWriting 100%\na\nb\nd\n\n");
  });
});

// A job's events are a service host's text: the page shows it, never acts on
// what would start a line, reorder one or move the cursor.
describe("events as the page shows them", () => {
  const cases = [
    ["Writing data", "Writing data"],
    ["a\tb", "a\tb"],
    ["evil\nUPDATE OK", "evil\\u000aUPDATE OK"],
    ["\u001b[2Jgone", "\\u001b[2Jgone"],
    ["abc\u202edcba", "abc\\u202edcba"],
    ["line\u2028break", "line\\u2028break"],
    ["Дом 固件", "Дом 固件"],
  ];
  for (const [text, shown] of cases) {
    test(`shows ${JSON.stringify(text)} as ${JSON.stringify(shown)}`, () => {
      assert.equal(shownText(text), shown);
    });
  }

  test("every string of an event is shown so, keys and nested values too, numbers kept", () => {
    const event = { type: "board", "k\u202e": ["x\ny", { deep: "\u0007" }], size: 3 };
    assert.deepEqual(shownEvent(event), {
      type: "board",
      "k\\u202e": ["x\\u000ay", { deep: "\\u0007" }],
      size: 3,
    });
  });

  test("a count that is no number, or a negative one, gives way to the fallback", () => {
    for (const bad of [undefined, null, "12", Number.NaN, Infinity, -1, {}]) assert.equal(eventCount(bad, 0), 0);
    assert.equal(eventCount(4096, 0), 4096);
  });
});
