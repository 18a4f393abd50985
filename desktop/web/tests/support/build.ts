// Where the build put what the page tests run: the WebAssembly modules and
// the daemon's programs (ctest passes both folders).
import { readFileSync } from "node:fs";
import path from "node:path";

import { LinkModule } from "../../src/core/link.js";

function folder(name: string): string {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the page tests through ctest`);
  return value;
}

export const wasmDir = (): string => folder("CORVANEL_WASM_DIR");
export const binDir = (): string => folder("CORVANEL_BIN_DIR");

export function linkModuleBytes(): Uint8Array {
  return readFileSync(path.join(wasmDir(), "corvanel_wasm.wasm"));
}

let loaded: Promise<LinkModule> | undefined;

/** The link module, started once per test file. */
export function linkModule(): Promise<LinkModule> {
  loaded ??= LinkModule.load(linkModuleBytes());
  return loaded;
}
