// The page in headless Chromium, as a user drives it: connect, pick a file,
// click a command, read the page. Its port is a stand-in (standin.js) whose
// bytes reach an adapter simulator through serial_bridge.py; the simulator's
// flash and speed show what the run did to the adapter.
//
//   node browser_tests.mjs --site build-web/web/site --sim build/sim/tav_ble_sim \
//        --tool build/tav_ble/tav_ble --pktav build/pktav/tav_pktav \
//        --service build/serial_service/tav_serial_service
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { promises as fs } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { parseArgs } from "node:util";

import { TerminalText } from "../../web/page/terminal.js";
import * as harness from "./harness.mjs";

const { values: options } = parseArgs({
  options: {
    site: { type: "string" },
    sim: { type: "string" },
    tool: { type: "string" },
    pktav: { type: "string" },
    service: { type: "string" },
    screenshots: { type: "string" },
  },
});
for (const name of ["site", "sim", "tool", "pktav", "service"]) {
  if (!options[name]) throw new Error(`browser_tests: --${name} is needed`);
}

const CP210X = { vid: 0x10c4, pid: 0xea60 };
const CHIP = "EFR32MG21A020F1024IM32";
const OTHER_FAMILY_CHIP = "EFR32ZG23B020F512IM40";

let site;
let bridge;
let browser;
let work;

before(async () => {
  site = await harness.serveFolder(path.resolve(options.site));
  bridge = await harness.startBridge();
  browser = await harness.launchBrowser();
  work = await fs.mkdtemp(path.join(tmpdir(), "tav-web-tests-"));
});

after(async () => {
  await browser?.close();
  bridge?.stop();
  site?.close();
  if (work) await fs.rm(work, { recursive: true, force: true });
});

// A page whose stand-in ports lead to the simulators' devices.
async function pageFor(sims, granted = 0) {
  const ports = sims.map((sim) => ({ url: bridge.url + sim.device, ...CP210X }));
  return harness.openPage(browser.context, site.url, ports, granted);
}

// With --screenshots DIR: the page as NAME.png in DIR (doc/web.md shows
// them), 1000 pixels wide, whole or its top `height` pixels.
async function screenshot(page, name, height = 0) {
  if (!options.screenshots) return;
  await fs.mkdir(options.screenshots, { recursive: true });
  await page.setViewportSize({ width: 1000, height: 700 });
  const clip = height ? { clip: { x: 0, y: 0, width: 1000, height } } : {};
  await page.screenshot({ path: path.join(options.screenshots, `${name}.png`), fullPage: true, ...clip });
}

function imageBytes(size, seed = 1) {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i++) bytes[i] = (i * 31 + seed * 7 + (i >> 8)) & 0xff;
  return bytes;
}

const hex = (bytes) => Buffer.from(bytes).toString("hex").toUpperCase();

async function writeFile(name, bytes) {
  const file = path.join(work, name);
  await fs.writeFile(file, bytes);
  return file;
}

// A bootloader container for chip, LZ4-compressed (the page decodes it with
// the same decoder as the tool, MD5 and all).
async function bootloaderContainer(name, image, chip) {
  const input = await writeFile(`${name}.bin`, image);
  const output = path.join(work, `${name}.pktav`);
  execFileSync(options.pktav, ["pack", "-t", "BOOT", "-c", chip, "-a", "0", "-z", input, output]);
  return output;
}

// What the native tool prints for the same command against a twin
// simulator, as a terminal shows it.
function nativeConsole(simDevice, args) {
  let out;
  try {
    out = execFileSync(options.tool, [...args, "-d", simDevice], { encoding: "buffer" });
  } catch (error) {
    out = error.stdout;
  }
  const terminal = new TerminalText();
  terminal.write(out);
  return terminal.text();
}

async function connect(page) {
  await page.getByRole("button", { name: "Connect" }).click();
  await page.waitForFunction(() => document.querySelector("#port").options.length > 0);
}

async function chooseImage(page, file) {
  await page.getByLabel("Image file", { exact: true }).setInputFiles(file);
  await page.waitForFunction(() => document.querySelector("#image-name").textContent !== "");
}

async function run(page, button, runs = 1) {
  await page.getByRole("button", { name: button, exact: true }).click();
  return harness.runEnds(page, runs);
}

// Starts an update and returns once its transfer has begun.
async function updateUnderWay(page) {
  await page.getByRole("button", { name: "Update" }).click();
  await page.waitForFunction(() => Number(document.querySelector("#progress").value) > 0, null, {
    timeout: 30000,
  });
}

const consoleText = (page) => page.locator("#terminal").textContent();
const resultEvent = (page) => page.evaluate(() => document.body.dataset.result && JSON.parse(document.body.dataset.result));

function flashAt(dump, address) {
  return dump.flash.find((block) => block.address === address);
}

function triggered(dump) {
  return dump.commands.some((command) => [0xff08, 0xff09, 0xff0a].includes(command.opcode));
}

describe("the page against the simulator", () => {
  test("info shows the board and the console the native tool prints", async () => {
    const sim = await harness.startSimulator(options.sim);
    const twin = await harness.startSimulator(options.sim);
    try {
      const page = await pageFor([sim]);
      await connect(page);
      assert.equal(await run(page, "Info"), 0);
      const expected = nativeConsole(twin.device, ["info"]);
      assert.equal(await consoleText(page), expected);
      const board = page.getByRole("table", { name: "Board" });
      await assert.doesNotReject(board.waitFor());
      assert.match(await board.textContent(), /chip_uuid\s*0011223344556677/);
      assert.equal((await resultEvent(page)).status, "OK");
      await screenshot(page, "info");
      await page.close();
    } finally {
      await sim.stop();
      await twin.stop();
    }
  });

  test("every control is named, and the keyboard alone runs a command", async () => {
    const sim = await harness.startSimulator(options.sim);
    try {
      const page = await pageFor([sim], 1);
      const names = ["Connect", "Info", "Update", "Bootloader", "SE", "UART", "Radio test", "Cancel", "Save log"];
      for (const name of names) {
        assert.equal(await page.getByRole("button", { name, exact: true }).count(), 1, name);
      }
      // Tab to Info as a keyboard user would, and press Enter.
      let focused = "";
      for (let presses = 0; presses < 40 && focused !== "Info"; presses++) {
        await page.keyboard.press("Tab");
        focused = await page.evaluate(() => document.activeElement?.textContent ?? "");
      }
      assert.equal(focused, "Info");
      await page.keyboard.press("Enter");
      assert.equal(await harness.runEnds(page, 1), 0);
      assert.equal((await resultEvent(page)).status, "OK");
      // A command line the tool refuses writes no result: its reason shows.
      await page.getByLabel("Channel").fill("-1");
      assert.equal(await run(page, "Radio test", 2), 2);
      assert.match(await page.locator("#result").textContent(), /^Refused \(exit status 2\).*-c/);
      await page.close();
    } finally {
      await sim.stop();
    }
  });

  test("update writes the image at the top of the window and installs it", async () => {
    const sim = await harness.startSimulator(options.sim, ["--restart-time", "0.3"]);
    const image = imageBytes(3000);
    const file = await writeFile("app.bin", image);
    try {
      const page = await pageFor([sim]);
      await connect(page);
      await chooseImage(page, file);
      assert.equal(await run(page, "Update"), 0);
      const result = await resultEvent(page);
      assert.equal(result.status, "UPDATE OK");
      assert.equal(result.written, image.length);
      assert.ok(result.version_after > result.version_before);
      assert.match(await page.locator("#versions").textContent(), /before: 02030003\s+after: 02030004/);
      await screenshot(page, "update", 1080);
      await page.close();
      const dump = await sim.stop();
      const top = 0x7c000 - Math.ceil(image.length / 0x2000) * 0x2000;
      assert.equal(flashAt(dump, top)?.data, hex(image));
    } finally {
      await sim.stop();
    }
  });

  test("se writes its image and installs it", async () => {
    const sim = await harness.startSimulator(options.sim, ["--restart-time", "0.2"]);
    const image = imageBytes(700, 3);
    const file = await writeFile("se.bin", image);
    try {
      const page = await pageFor([sim], 1);
      await chooseImage(page, file);
      assert.equal(await run(page, "SE"), 0);
      assert.equal((await resultEvent(page)).status, "UPDATE OK");
      await page.close();
      const dump = await sim.stop();
      assert.ok(dump.flash.some((block) => block.data === hex(image)));
    } finally {
      await sim.stop();
    }
  });

  test("bootloader of another chip family is refused, then written with --force", async () => {
    const sim = await harness.startSimulator(options.sim, ["--restart-time", "0.2"]);
    const twin = await harness.startSimulator(options.sim, ["--restart-time", "0.2"]);
    const image = imageBytes(5000, 5);
    const foreign = await bootloaderContainer("foreign", image, OTHER_FAMILY_CHIP);
    try {
      const page = await pageFor([sim], 1);
      await chooseImage(page, foreign);
      assert.equal(await run(page, "Bootloader"), 255);
      const refused = await resultEvent(page);
      assert.notEqual(refused.error ?? "", "");
      await page.getByLabel("Allow another chip family (--force)").check();
      assert.equal(await run(page, "Bootloader", 2), 0);
      assert.equal((await resultEvent(page)).status, "UPDATE OK");
      await page.close();
      // The adapter gets what the native tool writes from the same container.
      nativeConsole(twin.device, ["bootloader", foreign, "--force"]);
      const nativeFlash = (await twin.stop()).flash;
      assert.ok(nativeFlash.length > 0);
      assert.deepEqual((await sim.stop()).flash, nativeFlash);
    } finally {
      await sim.stop();
      await twin.stop();
    }
  });

  test("uart sets the new speed on the adapter", async () => {
    const sim = await harness.startSimulator(options.sim);
    const twin = await harness.startSimulator(options.sim);
    try {
      const page = await pageFor([sim], 1);
      await page.getByLabel("New UART speed").selectOption("921600");
      assert.equal(await run(page, "UART"), 0);
      assert.equal(await consoleText(page), nativeConsole(twin.device, ["uart", "921600"]));
      await page.close();
      assert.equal((await sim.stop()).uart_speed, 921600);
    } finally {
      await sim.stop();
      await twin.stop();
    }
  });

  test("radio test in the modem mode lists packets until Cancel", async () => {
    const sim = await harness.startSimulator(options.sim, ["--notification-interval", "0.1"]);
    try {
      const page = await pageFor([sim], 1);
      await page.getByLabel("Mode").selectOption("MODEM");
      await page.getByRole("button", { name: "Radio test" }).click();
      await page.waitForFunction(() => document.querySelectorAll("#packets tbody tr").length >= 3, null, {
        timeout: 30000,
      });
      await screenshot(page, "radiotest");
      await page.getByRole("button", { name: "Cancel" }).click();
      assert.equal(await harness.runEnds(page, 1), 0);
      assert.match(await consoleText(page), /Radio rx ok: \d+/);
      await page.close();
    } finally {
      await sim.stop();
    }
  });

  test("cancel mid-update installs nothing, and the next update works", async () => {
    const sim = await harness.startSimulator(options.sim, ["--restart-time", "0.2", "--pace"]);
    const image = imageBytes(6000, 9);
    const file = await writeFile("cancelled.bin", image);
    try {
      const page = await pageFor([sim], 1);
      await chooseImage(page, file);
      await updateUnderWay(page);
      await screenshot(page, "update-progress", 760);
      await page.getByRole("button", { name: "Cancel" }).click();
      assert.equal(await harness.runEnds(page, 1), 255);
      assert.equal((await resultEvent(page)).status, "INTERRUPTED");
      assert.equal(await run(page, "Update", 2), 0);
      assert.equal((await resultEvent(page)).status, "UPDATE OK");
      await page.close();
      const dump = await sim.stop();
      const triggers = dump.commands.filter((command) => command.opcode === 0xff08);
      assert.equal(triggers.length, 1, "only the second update was installed");
    } finally {
      await sim.stop();
    }
  });

  // Cancel pressed at once (the tool still loading), and a command started
  // the moment the last one ended (its port still closing).
  test("a Cancel before the tool is up ends the run INTERRUPTED, and a run started at once after works", async () => {
    const sim = await harness.startSimulator(options.sim);
    try {
      const page = await pageFor([sim], 1);
      await page.evaluate(() => {
        document.querySelector("#run-info").click();
        document.querySelector("#cancel").click();
      });
      assert.equal(await harness.runEnds(page, 1), 255);
      assert.equal((await resultEvent(page)).status, "INTERRUPTED");
      // Each next Info in the same task that marks the last one ended.
      await page.evaluate(() => {
        const statuses = [];
        globalThis.__statuses = statuses;
        new MutationObserver(() => {
          statuses.push(document.body.dataset.lastExit);
          if (Number(document.body.dataset.runs) < 5) document.querySelector("#run-info").click();
        }).observe(document.body, { attributes: true, attributeFilter: ["data-runs"] });
        document.querySelector("#run-info").click();
      });
      await harness.runEnds(page, 5);
      assert.deepEqual(await page.evaluate(() => globalThis.__statuses), ["0", "0", "0", "0"]);
      await page.close();
    } finally {
      await sim.stop();
    }
  });

  test("an adapter unplugged mid-update ends the run with a reason", async () => {
    const sim = await harness.startSimulator(options.sim, ["--pace"]);
    const file = await writeFile("unplugged.bin", imageBytes(6000, 11));
    try {
      const page = await pageFor([sim], 1);
      await chooseImage(page, file);
      await updateUnderWay(page);
      sim.kill();
      assert.equal(await harness.runEnds(page, 1, 30000), 255);
      const result = await resultEvent(page);
      // The last word is the port's: gone, not the exchange it cut short.
      assert.match(
        result.error ?? "",
        /^the port webserial1 is gone \(the device was unplugged or the browser closed its port.*\): the adapter was unplugged or lost its connection; plug it in again and rerun the command$/,
      );
      await page.close();
    } finally {
      await sim.stop();
    }
  });

  test("a busy port and a vanished one are named as such", async () => {
    const sim = await harness.startSimulator(options.sim);
    try {
      const page = await pageFor([sim], 1);
      const holder = harness.holdDevice(sim.device);
      await holder.held;
      assert.equal(await run(page, "Info"), 255);
      assert.match((await resultEvent(page)).error ?? "", /busy/);
      await screenshot(page, "busy");
      holder.release();
      await sim.stop();
      assert.equal(await run(page, "Info", 2), 255);
      assert.match((await resultEvent(page)).error ?? "", /busy or gone|no port/);
      await page.close();
    } finally {
      await sim.stop();
    }
  });
});

describe("the page and a serial service", () => {
  const TOKEN = "page-test-token-ü";
  let sim;
  let service;
  let page;

  before(async () => {
    sim = await harness.startSimulator(options.sim, ["--restart-time", "0.2"]);
    service = await harness.startService(options.service, {
      devices: [sim.device],
      token: TOKEN,
      origin: new URL(site.url).origin,
      tool: path.resolve(options.tool),
    });
    page = await pageFor([]);
    await page.getByLabel("a serial service").check();
    await page.getByLabel("Service", { exact: true }).fill(service.host);
    await page.getByLabel("Device", { exact: true }).fill(sim.device);
  });

  after(async () => {
    await page?.close();
    await service?.stop();
    await sim?.stop();
  });

  async function useToken(token) {
    await page.getByLabel("Token").fill(token);
  }

  async function runOnService(button, relay) {
    const runs = Number(await page.evaluate(() => document.body.dataset.runs || 0));
    await page.getByRole("checkbox", { name: /Relay every exchange/ }).setChecked(relay);
    return run(page, button, runs + 1);
  }

  test("without the token, or with a wrong one, the service's refusal is the reason", async () => {
    const cases = [
      { token: "", reason: /the service at 127\.0\.0\.1:\d+ wants a token: enter it under Token \(it answered 401 no token\)/ },
      { token: "guess", reason: /the service at 127\.0\.0\.1:\d+ refused the token: it must be the one in the service's --token-file \(it answered 401 wrong token\)/ },
    ];
    for (const { token, reason } of cases) {
      for (const relay of [false, true]) {
        await useToken(token);
        assert.equal(await runOnService("Info", relay), 255, `token "${token}", relay ${relay}`);
        const result = await resultEvent(page);
        const said = `${result.error ?? ""}\n${await page.locator("#log").textContent()}`;
        assert.match(said, new RegExp(reason.source, "m"), `token "${token}", relay ${relay}`);
      }
    }
  });

  test("info relayed prints what the native tool prints; as a job it shows the same steps", async () => {
    await useToken(TOKEN);
    const twin = await harness.startSimulator(options.sim);
    try {
      assert.equal(await runOnService("Info", true), 0);
      assert.equal(await consoleText(page), nativeConsole(twin.device, ["info"]));
      const relayedSteps = await page.locator("#steps").textContent();
      const relayedBoard = await page.getByRole("table", { name: "Board" }).textContent();
      // At the host the tool writes events only; the page shows them.
      assert.equal(await runOnService("Info", false), 0);
      assert.match(await page.locator("#command-line").textContent(), /--at-host$/);
      assert.equal(await page.locator("#steps").textContent(), relayedSteps);
      assert.equal(await page.getByRole("table", { name: "Board" }).textContent(), relayedBoard);
      const result = await resultEvent(page);
      assert.equal(result.status, "OK");
      assert.equal(result.port, `${sim.device}@${service.host}`);
    } finally {
      await twin.stop();
    }
  });

  test("update as a job at the host and relayed writes the image", async () => {
    await useToken(TOKEN);
    const images = [imageBytes(2500, 21), imageBytes(2600, 22)];
    for (const [index, relay] of [false, true].entries()) {
      await chooseImage(page, await writeFile(`service-${index}.bin`, images[index]));
      assert.equal(await runOnService("Update", relay), 0, `relay ${relay}`);
      const result = await resultEvent(page);
      assert.equal(result.status, "UPDATE OK", `relay ${relay}`);
      assert.equal(result.written, images[index].length);
    }
    await screenshot(page, "service", 940);
    const dump = await sim.stop();
    const top = 0x7c000 - Math.ceil(images[1].length / 0x2000) * 0x2000;
    assert.equal(flashAt(dump, top)?.data, hex(images[1]));
    assert.equal(dump.commands.filter((command) => command.opcode === 0xff08).length, 2);
  });
});

describe("the page and a service that breaks the rules", () => {
  let broken;
  let page;

  before(async () => {
    broken = await harness.startBrokenService();
    page = await pageFor([]);
    await page.getByLabel("a serial service").check();
    await page.getByLabel("Device", { exact: true }).fill("ttyUSB0");
  });

  after(async () => {
    await page?.close();
    broken?.stop();
  });

  async function runAt(path, relay) {
    const runs = Number(await page.evaluate(() => document.body.dataset.runs || 0));
    await page.getByLabel("Service", { exact: true }).fill(`${broken.host}${path}`);
    await page.getByRole("checkbox", { name: /Relay every exchange/ }).setChecked(relay);
    return run(page, "Info", runs + 1);
  }

  test("a relay that answers with what is not JSON is named, with its address", async () => {
    assert.equal(await runAt("/not-json", true), 255);
    const { error } = await resultEvent(page);
    assert.ok(error.endsWith(`the serial service at ${broken.host}/not-json broke the protocol: message is not JSON`), error);
  });

  test("a refusal's reason is shown escaped: no terminal escapes, no reordering, no forged line", async () => {
    assert.equal(await runAt("/refuse-job", false), 255);
    const { error } = await resultEvent(page);
    assert.match(error, /refused the job: \\x1B\[31mred/);
    assert.doesNotMatch(error, /[\x1b\u202e\r\n]/);
    const log = await page.locator("#log").textContent();
    assert.equal(log.split("\n").filter((line) => line.includes("forged line")).length, 1);
    assert.doesNotMatch(log, /^ERROR forged line/m);
  });
});
