// The page: picks the adapter's port, builds the tool's command line from
// the controls, runs it (run.js) and shows what the run reports: its --json
// events as steps, progress, boards, radio packets and the result, and the
// console's own text beside them.
import { IMAGE_FOLDER, runTool } from "./run.js";
import { eventCount, shownEvent } from "./shown_text.js";
import { TerminalText, TerminalView } from "./terminal.js";
import { TavWebBridge, portIds, portName } from "./tav_web.js";

// USB-to-UART bridges found on the adapter boards and their kits: Silicon
// Labs CP210x, SEGGER J-Link (the kits' virtual COM port), FTDI, WCH CH34x,
// Prolific.
const BRIDGE_VENDORS = [0x10c4, 0x1366, 0x0403, 0x1a86, 0x067b];
const VENDOR_NAMES = new Map([
  [0x10c4, "Silicon Labs"],
  [0x1366, "SEGGER J-Link"],
  [0x0403, "FTDI"],
  [0x1a86, "WCH"],
  [0x067b, "Prolific"],
]);
const REMEMBERED_PORT = "tav-ble.port";
// The service and device last used; never the token.
const REMEMBERED_SERVICE = "tav-ble.service";

const $ = (id) => document.getElementById(id);
const hex4 = (n) => n.toString(16).padStart(4, "0");

const state = {
  ports: [],
  image: null, // {name, bytes}
  bridge: null, // the run under way
  lastRun: null, // {command, log, result} of the last run, for Save log
};

function describePort(port) {
  const { vid, pid } = portIds(port);
  if (!vid) return "";
  const vendor = VENDOR_NAMES.get(vid);
  return `USB ${hex4(vid)}:${hex4(pid)}${vendor ? ` (${vendor})` : ""}`;
}

async function refreshPorts(select) {
  state.ports = navigator.serial ? await navigator.serial.getPorts() : [];
  const list = $("port");
  list.replaceChildren(
    ...state.ports.map((port, index) => {
      const option = document.createElement("option");
      option.value = portName(index);
      const description = describePort(port);
      option.textContent = description ? `${portName(index)} — ${description}` : portName(index);
      return option;
    }),
  );
  const chosen = select ?? rememberedPortIndex();
  if (chosen !== null && chosen < state.ports.length) list.selectedIndex = chosen;
  updateControls();
}

// The port chosen last time: the same USB ids, the same place among them.
function rememberedPortIndex() {
  let remembered;
  try {
    remembered = JSON.parse(localStorage.getItem(REMEMBERED_PORT) || "null");
  } catch {
    return null;
  }
  if (!remembered) return null;
  const matches = state.ports
    .map((port, index) => ({ ...portIds(port), index }))
    .filter((p) => p.vid === remembered.vid && p.pid === remembered.pid);
  if (!matches.length) return null;
  return (matches[remembered.nth] ?? matches[0]).index;
}

function rememberPort(index) {
  const port = state.ports[index];
  if (!port) return;
  const ids = portIds(port);
  const nth = state.ports
    .slice(0, index)
    .filter((p) => portIds(p).vid === ids.vid && portIds(p).pid === ids.pid).length;
  localStorage.setItem(REMEMBERED_PORT, JSON.stringify({ ...ids, nth }));
}

async function connect() {
  const all = $("all-ports").checked;
  const options = all ? {} : { filters: BRIDGE_VENDORS.map((usbVendorId) => ({ usbVendorId })) };
  let port;
  try {
    port = await navigator.serial.requestPort(options);
  } catch {
    return; // the user closed the chooser
  }
  await refreshPorts();
  const index = state.ports.indexOf(port);
  if (index >= 0) {
    $("port").selectedIndex = index;
    rememberPort(index);
  }
  updateControls();
}

// The image the commands write: the file chosen, or none (a choice
// cleared, or a file that could not be read, leaves none).
let imageChoice = 0;
function setImage(file) {
  const choice = ++imageChoice;
  state.image = null;
  $("image-name").textContent = file ? `${file.name} (reading)` : "";
  updateControls();
  if (!file) return;
  file.arrayBuffer().then(
    (buffer) => {
      if (choice !== imageChoice) return; // another file was chosen meanwhile
      state.image = { name: file.name.replaceAll("/", "_") || "image.bin", bytes: new Uint8Array(buffer) };
      $("image-name").textContent = `${file.name} (${buffer.byteLength} bytes)`;
      updateControls();
    },
    (error) => {
      if (choice !== imageChoice) return;
      $("image-name").textContent = `${file.name} could not be read (${error && error.message ? error.message : error}): choose it again`;
    },
  );
}

function onService() {
  return $("where-service").checked;
}

// The -d of the run: a granted port, or DEVICE@SERVICE.
// Why the service and device fields cannot name a port, or "". The device
// is a name at the service's host: one with "@" would name another host,
// which the token would then be offered to.
function serviceProblem() {
  if ($("service-device").value.includes("@")) {
    return `The device is its name at the service's host (such as /dev/ttyUSB0), without "@": the service is given above.`;
  }
  return "";
}

function deviceArgument() {
  if (!onService()) return $("port").value;
  return `${$("service-device").value.trim()}@${$("service").value.trim()}`;
}

function rememberService() {
  const remembered = { service: $("service").value.trim(), device: $("service-device").value.trim(), on: onService() };
  localStorage.setItem(REMEMBERED_SERVICE, JSON.stringify(remembered));
}

function restoreService() {
  let remembered;
  try {
    remembered = JSON.parse(localStorage.getItem(REMEMBERED_SERVICE) || "null");
  } catch {
    return;
  }
  if (!remembered) return;
  $("service").value = remembered.service || "";
  $("service-device").value = remembered.device || "";
  if (remembered.on) $("where-service").checked = true;
}

function showWhere() {
  $("local-row").hidden = onService();
  $("service-row").hidden = !onService();
  updateControls();
}

function commandArguments(command) {
  const args = [command];
  if (["update", "bootloader", "se"].includes(command)) {
    args.push(`${IMAGE_FOLDER}/${state.image.name}`);
  }
  if (command === "uart") args.push($("uart-speed").value);
  args.push("-d", deviceArgument(), "-b", $("baudrate").value, "-dbg", $("log-level").value, "--json");
  // At a service the command runs next to the adapter unless asked to relay.
  if (onService() && !$("relay").checked) args.push("--at-host");
  if (command === "bootloader" && $("force").checked) args.push("--force");
  if (command === "radiotest") {
    args.push("-m", $("radio-mode").value, "-fr", $("radio-freq").value);
    args.push("-c", $("radio-channel").value || "0", "-p", $("radio-power").value || "0");
    args.push("-t", $("radio-timeout").value || "0");
  }
  return args;
}

function updateControls() {
  const running = state.bridge !== null;
  const havePort = onService()
    ? $("service").value.trim() !== "" && $("service-device").value.trim() !== ""
    : $("port").options.length > 0;
  for (const button of document.querySelectorAll("button[data-command]")) {
    const needsImage = ["update", "bootloader", "se"].includes(button.dataset.command);
    button.disabled = running || !havePort || (needsImage && !state.image);
  }
  $("connect").disabled = running || !navigator.serial;
  $("cancel").disabled = !running;
  $("save-log").disabled = running || !state.lastRun;
}

// What one run shows, rebuilt for each run.
class RunView {
  constructor(command, args) {
    this.terminal = new TerminalText();
    this.logBytes = [];
    this.logText = new TerminalText();
    this.packets = [];
    this.result = null;
    this.dirty = false;
    $("command-line").textContent = `tav_ble ${args.join(" ")}`;
    for (const id of ["steps", "boards", "result", "versions"]) $(id).replaceChildren();
    $("progress-row").hidden = true;
    $("versions").hidden = true;
    $("radio").hidden = true;
    $("packets").tBodies[0].replaceChildren();
    $("rssi-chart").replaceChildren();
    $("terminal").textContent = "";
    $("log").textContent = "";
    this.terminalView = new TerminalView($("terminal"));
    this.logView = new TerminalView($("log"));
    this.command = command;
    this.atHost = args.includes("--at-host");
    this.events = 0;
  }

  // The run's own exit status has the last word: a result that says
  // otherwise (from a host whose job ended differently) is corrected, and a
  // run that wrote no result (a refused command line) shows its last log
  // line as the reason.
  settle(status) {
    if (this.result && this.result.exit === status) return;
    const box = $("result");
    box.className = status === 0 ? "ok" : "failed";
    const lastLine = this.logText.text().trimEnd().split("\n").pop() || "";
    const lines = this.result
      ? [...[...box.childNodes].map((p) => p.textContent), `The run ended with exit status ${status}.`]
      : [`${status === 2 ? "Refused" : "Failed"} (exit status ${status})`, lastLine];
    box.replaceChildren(...lines.filter(Boolean).map((text) => Object.assign(document.createElement("p"), { textContent: text })));
  }

  console(byte) {
    this.terminal.writeByte(byte);
    this.schedule();
  }

  log(byte) {
    this.logBytes.push(byte);
    this.logText.writeByte(byte);
    this.schedule();
  }

  // Text views are redrawn once per frame, however many bytes came.
  schedule() {
    if (this.dirty) return;
    this.dirty = true;
    requestAnimationFrame(() => this.render());
  }

  render() {
    this.dirty = false;
    const ranThere = this.atHost && this.events > 0;
    if (ranThere && this.terminal.isEmpty()) {
      $("terminal").textContent = "(The command runs at the service's host: its steps, board and result are shown above.)";
    } else {
      this.terminalView.show(this.terminal);
    }
    this.logView.show(this.logText);
  }

  event(raw) {
    this.events += 1;
    this.schedule();
    if (raw && raw.type === "result") this.result = raw;
    const event = shownEvent(raw);
    switch (event && event.type) {
      case "step":
        this.step(event);
        break;
      case "progress":
        this.progress(event);
        break;
      case "board":
        this.board(event);
        break;
      case "radio":
        this.radio(event);
        break;
      case "result":
        this.finish(event);
        break;
    }
  }

  step(event) {
    const item = document.createElement("li");
    item.className = event.status === "OK" ? "ok" : "failed";
    item.textContent = `${event.name || "(step)"} … ${event.status}`;
    $("steps").append(item);
  }

  progress(event) {
    const total = eventCount(event.total, 0);
    const done = Math.min(eventCount(event.done, 0), total);
    $("progress-row").hidden = false;
    $("progress-label").textContent = typeof event.step === "string" && event.step ? event.step : "Transfer";
    $("progress").max = Math.max(total, 1);
    $("progress").value = done;
    $("progress-text").textContent = `${done} / ${total} bytes`;
  }

  board(event) {
    const titles = { info: "Board", before: "Board before", after: "Board after" };
    const table = document.createElement("table");
    table.className = "board";
    const title = Object.hasOwn(titles, event.when) ? titles[event.when] : "Board";
    table.setAttribute("aria-label", title);
    const caption = table.createCaption();
    caption.textContent = title;
    for (const [key, value] of Object.entries(event)) {
      if (key === "type" || key === "when") continue;
      const row = table.insertRow();
      row.insertCell().textContent = key;
      row.insertCell().textContent = typeof value === "object" ? JSON.stringify(value) : String(value);
    }
    $("boards").append(table);
  }

  radio(event) {
    $("radio").hidden = false;
    const row = $("packets").tBodies[0].insertRow();
    if (event.event === "packet") {
      this.packets.push(event.rssi);
      row.insertCell().textContent = String(event.received);
      row.insertCell().textContent = String(event.channel_index);
      row.insertCell().textContent = String(event.rssi);
      row.insertCell().textContent = event.data;
      this.chart();
    } else {
      row.insertCell().textContent = "—";
      row.insertCell().colSpan = 3;
      row.cells[1].textContent = `unknown notification (${event.failed})`;
    }
  }

  // The signal strength of the last packets, newest at the right.
  chart() {
    const svg = $("rssi-chart");
    const last = this.packets.slice(-100);
    const points = last.map((rssi, i) => `${(i * 400) / Math.max(last.length - 1, 1)},${100 - (rssi * 100) / 255}`);
    const line = document.createElementNS("http://www.w3.org/2000/svg", "polyline");
    line.setAttribute("points", points.join(" "));
    line.setAttribute("fill", "none");
    line.setAttribute("stroke", "currentColor");
    svg.replaceChildren(line);
  }

  finish(event) {
    const box = $("result");
    box.className = event.exit === 0 ? "ok" : "failed";
    const lines = [`${event.status} (exit status ${event.exit})`];
    if (event.error && event.error !== event.status) lines.push(event.error);
    box.replaceChildren(...lines.map((text) => Object.assign(document.createElement("p"), { textContent: text })));
    if (event.version_before_text || event.version_after_text) {
      $("versions").hidden = false;
      $("versions").textContent =
        `Version before: ${event.version_before_text ?? "—"}   after: ${event.version_after_text ?? "—"}`;
    }
  }
}

async function run(command) {
  const problem = onService() ? serviceProblem() : "";
  if (problem) {
    $("result").className = "failed";
    $("result").textContent = problem;
    return;
  }
  const args = commandArguments(command);
  const view = new RunView(command, args);
  const bridge = new TavWebBridge({
    ports: state.ports,
    describe: describePort,
    token: onService() ? $("token").value.trim() : "",
    onConsole: (byte) => view.console(byte),
    onLog: (byte) => view.log(byte),
    onEvent: (event) => view.event(event),
  });
  state.bridge = bridge;
  if (onService()) rememberService();
  else rememberPort($("port").selectedIndex);
  updateControls();
  let status;
  let crashed = false;
  try {
    ({ status } = await runTool({ args, image: state.image, bridge }));
  } catch (error) {
    crashed = true;
    status = 255;
    $("result").className = "failed";
    $("result").textContent = `The tool stopped unexpectedly: ${error && error.message ? error.message : error}`;
  }
  // The run has ended once its port is closed: a command started at once
  // would otherwise find the port still open.
  bridge.serialClose();
  await bridge.closing;
  view.render();
  if (!crashed) view.settle(status);
  // The saved result carries the run's own exit status (see settle()).
  const result = view.result ? { ...view.result, exit: status } : { type: "result", command, exit: status };
  state.lastRun = { command, log: new TextDecoder().decode(Uint8Array.from(view.logBytes)), result, status };
  state.bridge = null;
  updateControls();
  // For scripts that drive the page (and its tests): how many runs ended,
  // and how the last one did.
  document.body.dataset.lastExit = String(status);
  document.body.dataset.result = JSON.stringify(view.result);
  document.body.dataset.runs = String(Number(document.body.dataset.runs || 0) + 1);
}

function saveLog() {
  const last = state.lastRun;
  if (!last) return;
  const stamp = new Date().toISOString().replaceAll(":", "-").slice(0, 19);
  const text = `${last.log}${last.log.endsWith("\n") || !last.log ? "" : "\n"}${JSON.stringify(last.result)}\n`;
  const link = document.createElement("a");
  link.href = URL.createObjectURL(new Blob([text], { type: "text/plain" }));
  link.download = `tav_ble-${last.command}-${stamp}.log`;
  link.click();
  URL.revokeObjectURL(link.href);
}

function start() {
  if (!("serial" in navigator)) {
    $("support").hidden = false;
    $("support").textContent =
      "This browser has no Web Serial: for an adapter on this computer use Chrome, Edge or Opera on a desktop, over https or on localhost. Ports of a serial service still work.";
  }
  $("connect").addEventListener("click", connect);
  $("image").addEventListener("change", () => setImage($("image").files[0] || null));
  const drop = $("drop");
  drop.addEventListener("dragover", (e) => e.preventDefault());
  drop.addEventListener("drop", (e) => {
    e.preventDefault();
    if (e.dataTransfer.files.length === 1) setImage(e.dataTransfer.files[0]);
    else if (e.dataTransfer.files.length > 1) $("image-name").textContent = "Drop one image file at a time.";
  });
  for (const button of document.querySelectorAll("button[data-command]")) {
    button.addEventListener("click", () => run(button.dataset.command));
  }
  $("cancel").addEventListener("click", () => state.bridge && state.bridge.cancel());
  $("save-log").addEventListener("click", saveLog);
  $("port").addEventListener("change", () => rememberPort($("port").selectedIndex));
  for (const id of ["where-here", "where-service"]) $(id).addEventListener("change", showWhere);
  for (const id of ["service", "service-device"]) $(id).addEventListener("input", updateControls);
  restoreService();
  showWhere();
  if (navigator.serial) {
    navigator.serial.addEventListener("connect", () => refreshPorts());
    navigator.serial.addEventListener("disconnect", () => refreshPorts());
  }
  refreshPorts().then(() => {
    document.body.dataset.ready = "true";
  });
}

start();
