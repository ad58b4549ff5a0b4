// One run of the tool in the page: a fresh module instance (the tool keeps
// one process's state, so each run gets its own), the image and the log file
// in its memory file system, the command line given to main(), and the exit
// status back when the run ends. The compiled WebAssembly is fetched and
// compiled once per page.
import createTavBle from "./tav_ble.js";

let compiled = null;

function compiledModule() {
  if (!compiled) {
    const url = new URL("tav_ble.wasm", import.meta.url);
    compiled = WebAssembly.compileStreaming(fetch(url)).catch(async () => {
      // Servers that do not send application/wasm: compile from the bytes.
      const response = await fetch(url);
      return WebAssembly.compile(await response.arrayBuffer());
    });
  }
  return compiled;
}

// Where a run keeps its files inside the module.
export const IMAGE_FOLDER = "/images";
export const LOG_FILE = "/logs/tav_ble.log";

// Runs `tav_ble args...` with bridge as Module.tavWeb. image: {name, bytes}
// written as IMAGE_FOLDER/name, or null. Resolves with {status, log}: the
// exit status as a shell sees it (0, 255, 2) and the log file's text when
// the command line wrote one (-dbgo LOG_FILE).
export async function runTool({ args, image, bridge }) {
  const wasm = await compiledModule();
  const module = await createTavBle({
    tavWeb: bridge,
    instantiateWasm(imports, receiveInstance) {
      WebAssembly.instantiate(wasm, imports).then((instance) => receiveInstance(instance));
      return {};
    },
    preRun: [
      (m) => {
        m.FS.init(
          () => null,
          (byte) => bridge.onConsole(byte),
          (byte) => bridge.onLog(byte),
        );
      },
    ],
  });
  bridge.attach(module);
  module.FS.mkdir(IMAGE_FOLDER);
  module.FS.mkdir("/logs");
  if (image) module.FS.writeFile(`${IMAGE_FOLDER}/${image.name}`, image.bytes);

  const argv = [];
  for (const text of ["tav_ble", ...args]) {
    const size = module.lengthBytesUTF8(text) + 1;
    const pointer = module._malloc(size);
    module.stringToUTF8(text, pointer, size);
    argv.push(pointer);
  }
  const table = module._malloc(4 * (argv.length + 1));
  argv.forEach((pointer, i) => module.HEAPU32[(table >> 2) + i] = pointer);
  module.HEAPU32[(table >> 2) + argv.length] = 0;

  let status;
  try {
    status = await module.ccall("main", "number", ["number", "number"], [argv.length, table], {
      async: true,
    });
  } finally {
    bridge.closeSockets();
  }
  let log = null;
  try {
    log = module.FS.readFile(LOG_FILE, { encoding: "utf8" });
  } catch {
    // No log file asked for.
  }
  return { status, log };
}
