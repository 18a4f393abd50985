// Every test file: node 20 has no WebSocket of its own, so the ws package's
// client stands in as the browser's; and the link module comes from the build.
import { readFile } from "node:fs/promises";
import path from "node:path";

import { WebSocket as NodeWebSocket } from "ws";

import { setLinkSource } from "../../src/core/session.js";

// An error event nobody listens to is dropped, as a browser's socket drops
// it; ws's client would throw it (a socket detached and closed while still
// connecting emits one).
class PageWebSocket extends NodeWebSocket {
  constructor(...args: ConstructorParameters<typeof NodeWebSocket>) {
    super(...args);
    this.on("error", () => {});
  }
}

if (!("WebSocket" in globalThis)) {
  Object.assign(globalThis, { WebSocket: PageWebSocket });
}

const dir = process.env["CORVANEL_WASM_DIR"];
if (dir) setLinkSource(() => readFile(path.join(dir, "corvanel_wasm.wasm")));
