// The page against the native tool: the same `update` (and `info`) run by
// the WebAssembly build in headless Chromium and by the native tav_ble, each
// against a fresh adapter simulator, in one run:
//
//   paced    a 64 KiB update, the simulator paced at 115200 baud (the wire
//            time of every byte): the page's throughput as a fraction of the
//            native tool's
//   unpaced  a 192 KiB update, the simulator unpaced: exchanges per second
//   info     the whole `info` command (two exchanges): start-up and
//            teardown, the module's instantiation for the page
//
// Each case runs three ways:
//
//   page     the page's Update/Info button; its stand-in port
//            (tests/web/standin.js) carries the bytes over a WebSocket to
//            tests/web/serial_bridge.py, which holds the simulator's pty
//   bridged  the native tool on a pseudo-terminal of bench/web/pty_relay.py,
//            whose bytes cross the same bridge over a WebSocket
//   direct   the native tool on the simulator's own pseudo-terminal
//
// Exchanges are counted by the simulator (its --dump totals). Times:
//   transfer  from the first progress event (0 bytes written) to the last
//             (all written): the flash-write exchanges alone
//   tool      the "seconds" of the tool's own result event (the command
//             from its start to its end, as the tool measures it)
//   wall      from the click (page) or the spawn (native) to the run's end
//
//   node bench/web/web_bench.mjs [--site build-web/web/site] [--tool PATH]
//        [--sim PATH] [--runs 3] [--paced-kib 64] [--unpaced-kib 192]
//        [--cases paced,unpaced,info] [--json FILE] [--dbg LEVEL]
//
// --dbg: the log level of both (default ERROR); at DEBUG every byte on the
// line is logged, and the page shows the log as it grows.
//
// Without --tool/--sim it takes the programs from build-release/, else
// build/, else build-package/, else build-asan/ (the sanitizers slow the
// native figures down). The table is Markdown; the median of the runs.
import { spawn } from "node:child_process";
import { once } from "node:events";
import { existsSync, promises as fs } from "node:fs";
import os from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";

import * as harness from "../../tests/web/harness.mjs";

const HERE = path.dirname(fileURLToPath(import.meta.url));
const ROOT = path.resolve(HERE, "../..");
const BUILDS = ["build-release", "build", "build-package", "build-asan"];

const { values: options } = parseArgs({
  options: {
    site: { type: "string", default: path.join(ROOT, "build-web/web/site") },
    tool: { type: "string" },
    sim: { type: "string" },
    runs: { type: "string", default: "3" },
    "paced-kib": { type: "string", default: "64" },
    "unpaced-kib": { type: "string", default: "192" },
    cases: { type: "string", default: "paced,unpaced,info" },
    json: { type: "string" },
    dbg: { type: "string", default: "ERROR" },
  },
});

function builtProgram(relative) {
  for (const build of BUILDS) {
    const file = path.join(ROOT, build, relative);
    if (existsSync(file)) return file;
  }
  throw new Error(`web_bench: no ${relative} in ${BUILDS.join(", ")}; name it with an option`);
}

const TOOL = options.tool ? path.resolve(options.tool) : builtProgram("tav_ble/tav_ble");
const SIM = options.sim ? path.resolve(options.sim) : builtProgram("sim/tav_ble_sim");
const RUNS = Math.max(1, Number(options.runs));
const BAUD = 115200;
// Bytes on the wire of one flash-write exchange: a 42-byte command, an
// 11-byte answer, 10 bit times each.
const EXCHANGE_BITS = 530;
const PIECE = 32;
const CP210X = { vid: 0x10c4, pid: 0xea60 };

const CASES = {
  paced: { command: "update", kib: Number(options["paced-kib"]), sim: ["--pace", "--restart-time", "0.2"] },
  unpaced: { command: "update", kib: Number(options["unpaced-kib"]), sim: ["--restart-time", "0.05"] },
  info: { command: "info", kib: 0, sim: [] },
};
const WAYS = ["page", "bridged", "direct"];

const median = (values) => {
  const sorted = values.filter((v) => v !== null && v !== undefined && !Number.isNaN(v)).sort((a, b) => a - b);
  if (!sorted.length) return null;
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

function imageBytes(size) {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i++) bytes[i] = (i * 31 + 7 + (i >> 8)) & 0xff;
  return bytes;
}

// Transfer seconds from timed progress events [{t, done, total}]: from the
// first at 0 bytes to the first with all written.
function transferSeconds(progress) {
  const start = progress.find((p) => p.done === 0);
  const end = progress.find((p) => p.total > 0 && p.done === p.total);
  return start && end ? end.t - start.t : null;
}

// The simulator's count of commands heard, and of flash writes among them.
function exchangesOf(dump) {
  const writes = dump.command_counts.find((c) => c.name === "flash_write");
  return { total: dump.commands_total, writes: writes ? writes.count : 0 };
}

// The native tool, --json on standard output; every line timed as it comes.
async function runNative(device, args) {
  const started = performance.now();
  const child = spawn(TOOL, [...args, "-d", device, "-b", String(BAUD), "-dbg", options.dbg, "--json"], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  // The log goes where a terminal would show it; only its end is kept.
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr = (stderr + chunk).slice(-4096)));
  const progress = [];
  let result = null;
  createInterface({ input: child.stdout }).on("line", (line) => {
    const t = (performance.now() - started) / 1000;
    let event;
    try {
      event = JSON.parse(line);
    } catch {
      return;
    }
    if (event.type === "progress") progress.push({ t, done: event.done, total: event.total });
    if (event.type === "result") result = event;
  });
  const [code] = await once(child, "exit");
  const wall = (performance.now() - started) / 1000;
  if (code !== 0) throw new Error(`native ${args[0]} ended with ${code}: ${stderr}`);
  return { wall, tool: result?.seconds ?? null, transfer: transferSeconds(progress) };
}

// A pseudo-terminal whose bytes cross the bridge (pty_relay.py).
async function startRelay(url) {
  const child = spawn("python3", [path.join(HERE, "pty_relay.py"), url, String(BAUD)], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const lines = createInterface({ input: child.stdout });
  const [device] = await Promise.race([
    once(lines, "line"),
    once(child, "exit").then(([code]) => {
      throw new Error(`pty_relay.py ended (${code}) before it opened the device`);
    }),
  ]);
  return {
    device,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        const ended = once(child, "exit");
        child.kill("SIGTERM");
        await ended;
      }
    },
  };
}

// The page: a button pressed, timed inside the page (the click, each
// progress text, the end of the run).
async function runPage(context, siteUrl, portUrl, command, imageFile) {
  const page = await harness.openPage(context, siteUrl, [{ url: portUrl, ...CP210X }], 1);
  try {
    await page.selectOption("#log-level", options.dbg);
    if (imageFile) {
      await page.getByLabel("Image file", { exact: true }).setInputFiles(imageFile);
      await page.waitForFunction(() => document.querySelector("#image-name").textContent !== "");
    }
    await page.evaluate((name) => {
      const timing = { click: 0, end: 0, progress: [] };
      globalThis.__benchTiming = timing;
      const text = document.querySelector("#progress-text");
      new MutationObserver(() => {
        const match = /^(\d+) \/ (\d+) bytes$/.exec(text.textContent);
        if (match) timing.progress.push({ t: performance.now(), done: Number(match[1]), total: Number(match[2]) });
      }).observe(text, { childList: true, characterData: true, subtree: true });
      new MutationObserver(() => {
        if (document.body.dataset.runs && !timing.end) timing.end = performance.now();
      }).observe(document.body, { attributes: true, attributeFilter: ["data-runs"] });
      const button = [...document.querySelectorAll("button[data-command]")].find((b) => b.dataset.command === name);
      timing.click = performance.now();
      button.click();
    }, command);
    const status = await harness.runEnds(page, 1, 600000);
    const result = JSON.parse(await page.evaluate(() => document.body.dataset.result));
    const timing = await page.evaluate(() => globalThis.__benchTiming);
    if (status !== 0) throw new Error(`page ${command} ended with ${status}: ${JSON.stringify(result)}`);
    const progress = timing.progress.map((p) => ({ ...p, t: (p.t - timing.click) / 1000 }));
    return { wall: (timing.end - timing.click) / 1000, tool: result?.seconds ?? null, transfer: transferSeconds(progress) };
  } finally {
    await page.close();
  }
}

async function runOnce(env, name, way) {
  const setup = CASES[name];
  const sim = await harness.startSimulator(SIM, ["--baud", String(BAUD), ...setup.sim]);
  let relay = null;
  let figures;
  try {
    const args = setup.command === "update" ? ["update", env.imageFiles[name]] : [setup.command];
    if (way === "page") {
      figures = await runPage(env.browser.context, env.site.url, env.bridge.url + sim.device, setup.command,
        env.imageFiles[name]);
    } else if (way === "bridged") {
      relay = await startRelay(env.bridge.url + sim.device);
      figures = await runNative(relay.device, args);
    } else {
      figures = await runNative(sim.device, args);
    }
  } finally {
    await relay?.stop();
  }
  const dump = await sim.stop();
  return { ...figures, exchanges: exchangesOf(dump) };
}

const fixed = (value, digits) => (value === null || value === undefined ? "n/a" : value.toFixed(digits));
const thousands = (value) => (value === null ? "n/a" : Math.round(value).toLocaleString("en-US"));

function summarise(name, runs) {
  const setup = CASES[name];
  const out = {};
  for (const way of WAYS) {
    const list = runs[way];
    const transfer = median(list.map((r) => r.transfer));
    const tool = median(list.map((r) => r.tool));
    const wall = median(list.map((r) => r.wall));
    const writes = median(list.map((r) => r.exchanges.writes));
    const total = median(list.map((r) => r.exchanges.total));
    out[way] = {
      transfer,
      tool,
      wall,
      exchanges: total,
      writes,
      transferRate: transfer ? writes / transfer : null, // flash-write exchanges per second
      commandRate: tool ? total / tool : null, // all exchanges over the whole command
      kibPerSecond: transfer ? setup.kib / transfer : null,
      wireFraction: transfer ? (writes * EXCHANGE_BITS) / BAUD / transfer : null,
      runs: list,
    };
  }
  return out;
}

function printTables(results, load) {
  const lines = [];
  const say = (text = "") => lines.push(text);
  say(`tool: ${path.relative(ROOT, TOOL) || TOOL}   simulator: ${path.relative(ROOT, SIM) || SIM}`);
  say(`site: ${path.relative(ROOT, path.resolve(options.site))}   runs per way: ${RUNS} (medians)   log level: ${options.dbg}`);
  say(`load average (1/5/15 min) at the start: ${load.start.map((l) => l.toFixed(2)).join(" ")}, ` +
    `at the end: ${load.end.map((l) => l.toFixed(2)).join(" ")}; ${os.cpus().length} CPUs`);
  say();
  say("| case | way | transfer s | KiB/s | exch/s (transfer) | fraction of wire | tool s | exch/s (command) | wall s |");
  say("|---|---|---|---|---|---|---|---|---|");
  for (const [name, byWay] of Object.entries(results)) {
    const setup = CASES[name];
    const label = setup.command === "update" ? `${name} update ${setup.kib} KiB` : name;
    for (const way of WAYS) {
      const r = byWay[way];
      const update = setup.command === "update";
      say(`| ${label} | ${way} | ${update ? fixed(r.transfer, 2) : ""} | ${update ? fixed(r.kibPerSecond, 2) : ""} | ` +
        `${update ? thousands(r.transferRate) : ""} | ${name === "paced" ? fixed(r.wireFraction, 3) : ""} | ` +
        `${fixed(r.tool, 3)} | ${update ? thousands(r.commandRate) : ""} | ${fixed(r.wall, 3)} |`);
    }
  }
  say();
  say("| page as a fraction of the native tool (native time / page time) | bridged | direct |");
  say("|---|---|---|");
  const ratio = (a, b) => (a && b ? fixed(a / b, 3) : "n/a");
  for (const [name, byWay] of Object.entries(results)) {
    if (CASES[name].command === "update") {
      say(`| ${name}: transfer | ${ratio(byWay.bridged.transfer, byWay.page.transfer)} | ${ratio(byWay.direct.transfer, byWay.page.transfer)} |`);
    }
    say(`| ${name}: whole command (tool s) | ${ratio(byWay.bridged.tool, byWay.page.tool)} | ${ratio(byWay.direct.tool, byWay.page.tool)} |`);
    say(`| ${name}: wall | ${ratio(byWay.bridged.wall, byWay.page.wall)} | ${ratio(byWay.direct.wall, byWay.page.wall)} |`);
  }
  console.log(lines.join("\n"));
}

async function main() {
  const chosen = options.cases.split(",").filter((name) => CASES[name]);
  const work = await fs.mkdtemp(path.join(os.tmpdir(), "tav-web-bench-"));
  const env = { imageFiles: {} };
  const load = { start: os.loadavg(), end: null };
  try {
    for (const name of chosen) {
      if (CASES[name].command !== "update") continue;
      env.imageFiles[name] = path.join(work, `${name}.bin`);
      await fs.writeFile(env.imageFiles[name], imageBytes(CASES[name].kib * 1024));
    }
    env.site = await harness.serveFolder(path.resolve(options.site));
    env.bridge = await harness.startBridge();
    env.browser = await harness.launchBrowser();
    const results = {};
    for (const name of chosen) {
      const runs = { page: [], bridged: [], direct: [] };
      // Interleaved, so that a change in the machine's load falls on all three.
      for (let i = 0; i < RUNS; i++) {
        for (const way of WAYS) {
          const run = await runOnce(env, name, way);
          runs[way].push(run);
          const rate = run.transfer ? ` ${Math.round(run.exchanges.writes / run.transfer)} exch/s` : "";
          console.error(`${name} ${way} #${i + 1}: transfer ${fixed(run.transfer, 3)} s, tool ${fixed(run.tool, 3)} s, ` +
            `wall ${fixed(run.wall, 3)} s, ${run.exchanges.total} exchanges${rate}; load ${os.loadavg()[0].toFixed(2)}`);
        }
      }
      results[name] = summarise(name, runs);
    }
    load.end = os.loadavg();
    printTables(results, load);
    if (options.json) {
      await fs.writeFile(options.json, JSON.stringify({ tool: TOOL, sim: SIM, load, cases: CASES, results }, null, 2));
    }
  } finally {
    await env.browser?.close();
    env.bridge?.stop();
    env.site?.close();
    await fs.rm(work, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
