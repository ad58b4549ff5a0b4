// The page in headless Chromium, as a user drives it: connect, pick a file,
// click a command, read the page. Its port is a stand-in (standin.js) whose
// bytes reach an adapter simulator through serial_bridge.py; the simulator's
// flash and speed show what the run did to the adapter.
//
//   node browser_tests.mjs --site build-web/web/site --sim build/sim/tav_ble_sim \
//        --tool build/tav_ble/tav_ble --pktav build/pktav/tav_pktav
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
    screenshots: { type: "string" },
  },
});
for (const name of ["site", "sim", "tool", "pktav"]) {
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

async function screenshot(page, name) {
  if (options.screenshots) await page.screenshot({ path: path.join(options.screenshots, `${name}.png`), fullPage: true });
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
      await screenshot(page, "update");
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
      assert.match(result.error ?? "", /unplugged/);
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
