// What the browser tests run against: the page's files served on localhost,
// adapter simulators on pseudo-terminals, the bridge that gives the page's
// stand-in ports their bytes, and Debian's Chromium driven by playwright-core.
import { spawn } from "node:child_process";
import { once } from "node:events";
import { createReadStream, promises as fs } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

import { chromium } from "playwright-core";

const HERE = path.dirname(fileURLToPath(import.meta.url));

const CONTENT_TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".wasm": "application/wasm",
};

// Serves folder on 127.0.0.1 (a secure context, as Web Serial needs).
export async function serveFolder(folder) {
  const server = createServer(async (request, response) => {
    const name = decodeURIComponent(new URL(request.url, "http://x").pathname);
    const file = path.join(folder, name === "/" ? "index.html" : name);
    if (!file.startsWith(folder + path.sep)) {
      response.writeHead(403).end();
      return;
    }
    try {
      await fs.access(file);
    } catch {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {
      "content-type": CONTENT_TYPES[path.extname(file)] || "application/octet-stream",
      "cache-control": "no-store",
    });
    createReadStream(file).pipe(response);
  });
  server.listen(0, "127.0.0.1");
  await once(server, "listening");
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => server.close() };
}

// Starts a program and resolves with it and the first line it printed.
async function startWithFirstLine(command, args, options = {}) {
  const child = spawn(command, args, { stdio: ["pipe", "pipe", "inherit"], ...options });
  const lines = createInterface({ input: child.stdout });
  const first = await Promise.race([
    once(lines, "line").then(([line]) => line),
    once(child, "exit").then(([code]) => {
      throw new Error(`${command} ended (${code}) before it printed its first line`);
    }),
  ]);
  child.lines = lines;
  return { child, first };
}

// An adapter simulator; its flash and commands come back as JSON from stop().
export async function startSimulator(simulator, options = []) {
  const folder = await fs.mkdtemp(path.join(tmpdir(), "tav-web-sim-"));
  const dump = path.join(folder, "dump.json");
  const { child, first } = await startWithFirstLine(simulator, ["--dump", dump, ...options]);
  return {
    device: first,
    child,
    async stop() {
      // A simulator killed by a signal has no exit code, only its signal.
      if (child.exitCode === null && child.signalCode === null) {
        const ended = once(child, "exit");
        child.kill("SIGTERM");
        await ended;
      }
      const text = await fs.readFile(dump, "utf8").catch(() => null);
      await fs.rm(folder, { recursive: true, force: true });
      return text ? JSON.parse(text) : null;
    },
    kill() {
      child.kill("SIGKILL");
    },
  };
}

// A serial service on a free port of 127.0.0.1 offering the devices, with
// a token and the page's origin allowed; its jobs run the tool.
export async function startService(service, { devices, token, origin, tool }) {
  const folder = await fs.mkdtemp(path.join(tmpdir(), "tav-web-service-"));
  const tokenFile = path.join(folder, "token");
  await fs.writeFile(tokenFile, `${token}\n`, { mode: 0o600 });
  const args = ["--port", "0", "--token-file", tokenFile, "--allow-origin", origin, "--tool", tool];
  for (const device of devices) args.push("--allow", device);
  const { child, first } = await startWithFirstLine(service, args, { stdio: ["pipe", "pipe", "ignore"] });
  const port = /listening on port (\d+)/.exec(first)?.[1];
  if (!port) throw new Error(`the service said: ${first}`);
  return {
    host: `127.0.0.1:${port}`,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        const ended = once(child, "exit");
        child.kill("SIGTERM");
        await ended;
      }
      await fs.rm(folder, { recursive: true, force: true });
    },
  };
}

// A service that misbehaves as the path of the address says
// (broken_service.py); host is "127.0.0.1:PORT".
export async function startBrokenService() {
  const { child, first } = await startWithFirstLine("python3", [path.join(HERE, "broken_service.py")]);
  return {
    host: first,
    stop() {
      child.kill("SIGTERM");
    },
  };
}

export async function startBridge() {
  const { child, first } = await startWithFirstLine("python3", [path.join(HERE, "serial_bridge.py")]);
  return {
    url: first,
    stop() {
      child.kill("SIGTERM");
    },
  };
}

export async function launchBrowser() {
  const userData = await fs.mkdtemp(path.join(tmpdir(), "tav-web-chromium-"));
  const browser = await chromium.launchPersistentContext(userData, {
    executablePath: process.env.TAV_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  return {
    context: browser,
    async close() {
      await browser.close();
      await fs.rm(userData, { recursive: true, force: true });
    },
  };
}

// A page with the stand-in ports: ports = [{url, vid, pid}], the first
// `granted` of them granted on an earlier visit.
export async function openPage(context, siteUrl, ports, granted = 0) {
  const page = await context.newPage();
  if (process.env.TAV_WEB_DEBUG) page.on("console", (m) => console.log("PAGE:", m.text()));
  await page.addInitScript({ content: `globalThis.__tavStandinConfig = ${JSON.stringify({ ports, granted })};` });
  await page.addInitScript({ path: path.join(HERE, "standin.js") });
  await page.goto(siteUrl);
  await page.waitForSelector("body[data-ready=true]");
  return page;
}

// Waits until `runs` runs have ended on the page; resolves with the exit
// status of the last one.
export async function runEnds(page, runs = 1, timeout = 120000) {
  await page.waitForFunction((n) => Number(document.body.dataset.runs || 0) >= n, runs, { timeout });
  return Number(await page.evaluate(() => document.body.dataset.lastExit));
}

// Holds a device as another program would (the advisory lock the tool and
// the bridge take); `held` resolves once it is held.
export function holdDevice(device) {
  const child = spawn("python3", ["-c", [
    "import fcntl, os, sys",
    "fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)",
    "fcntl.flock(fd, fcntl.LOCK_EX)",
    "print('held', flush=True)",
    "sys.stdin.read()",
  ].join("\n"), device], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  return {
    held: once(lines, "line"),
    release() {
      child.stdin.end();
      child.kill("SIGTERM");
    },
  };
}
