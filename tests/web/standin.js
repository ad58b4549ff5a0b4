// A stand-in for Web Serial in the browser tests: Chromium lists only the
// machine's real serial devices, not the simulator's pseudo-terminals. Each
// stand-in port carries its bytes over a WebSocket to serial_bridge.py,
// which writes and reads the simulator's device. Configured before the page
// loads: globalThis.__tavStandinConfig = {ports: [{url, vid, pid}, ...],
// granted: N}; the first N ports count as granted on an earlier visit
// (getPorts), the others are offered by requestPort, one per call, as a
// user would pick them. What the page sees follows Web Serial: open() rejects with a
// NetworkError for a busy or missing device and an InvalidStateError for a
// port already open; a device that hangs up errors the readable stream with
// a NetworkError and fires "disconnect".
(() => {
  const config = globalThis.__tavStandinConfig || { ports: [], granted: 0 };

  class StandinPort extends EventTarget {
    constructor(line) {
      super();
      this.line = line;
      this.socket = null;
      this.readable = null;
      this.writable = null;
      this.onconnect = null;
      this.ondisconnect = null;
    }

    getInfo() {
      return this.line.vid ? { usbVendorId: this.line.vid, usbProductId: this.line.pid } : {};
    }

    async open(options) {
      if (this.socket) throw new DOMException("The port is already open.", "InvalidStateError");
      if (!options || !options.baudRate) throw new TypeError("baudRate is required");
      const socket = new WebSocket(this.line.url);
      socket.binaryType = "arraybuffer";
      this.socket = socket;
      const answer = await new Promise((resolve) => {
        socket.onopen = () =>
          socket.send(JSON.stringify({ open: { baudRate: options.baudRate, parity: options.parity || "none" } }));
        socket.onmessage = (message) => resolve(JSON.parse(message.data));
        socket.onerror = () => resolve({ error: "missing" });
        socket.onclose = () => resolve({ error: "missing" });
      });
      if (!answer.opened) {
        this.socket = null;
        socket.close();
        throw new DOMException("Failed to open serial port.", "NetworkError");
      }
      let readController;
      this.readable = new ReadableStream({
        start: (controller) => {
          readController = controller;
        },
        cancel: () => {},
      });
      socket.onmessage = (message) => {
        if (message.data instanceof ArrayBuffer) readController.enqueue(new Uint8Array(message.data));
      };
      socket.onclose = () => {
        if (this.socket !== socket) return; // closed by close()
        try {
          readController.error(new DOMException("The device has been lost.", "NetworkError"));
        } catch {
          // Already cancelled.
        }
        this.socket = null;
        const event = new Event("disconnect", { bubbles: true });
        this.dispatchEvent(event);
        standinSerial.dispatchEvent(new Event("disconnect"));
      };
      this.writable = new WritableStream({
        write: (chunk) => {
          if (socket.readyState !== WebSocket.OPEN) {
            throw new DOMException("The device has been lost.", "NetworkError");
          }
          socket.send(chunk);
        },
      });
    }

    async close() {
      const socket = this.socket;
      if (!socket) throw new DOMException("The port is already closed.", "InvalidStateError");
      if (this.readable.locked || this.writable.locked) {
        throw new TypeError("Cannot close a port with a locked stream.");
      }
      this.socket = null;
      this.readable = null;
      this.writable = null;
      // Closed once the bridge has let the device go, as a real port's
      // close() resolves once the system has closed it.
      const closed = new Promise((resolve) => socket.addEventListener("close", resolve));
      socket.close();
      await closed;
    }

    async forget() {}
  }

  const ports = config.ports.map((line) => new StandinPort(line));
  let granted = Math.min(config.granted || 0, ports.length);

  class StandinSerial extends EventTarget {
    async getPorts() {
      return ports.slice(0, granted);
    }

    async requestPort(options) {
      const filters = (options && options.filters) || [];
      const offered = ports.slice(granted).find(
        (port) => !filters.length || filters.some((f) => f.usbVendorId === port.line.vid),
      );
      if (!offered) throw new DOMException("No port selected by the user.", "NotFoundError");
      granted += 1;
      // Keep the granted ones first, in the order the user picked them.
      ports.splice(ports.indexOf(offered), 1);
      ports.splice(granted - 1, 0, offered);
      return offered;
    }
  }

  const standinSerial = new StandinSerial();
  Object.defineProperty(Navigator.prototype, "serial", { get: () => standinSerial, configurable: true });
})();
