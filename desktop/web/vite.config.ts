// The pages' build: desktop.html (the desktop interface, no inline script)
// and index.html (the browser terminal client with its start-failure
// reporter), sharing one chunk of React and the client core. The link
// module comes from the WebAssembly build (CORVANEL_WASM_DIR) and is
// emitted as an asset whose address the shared chunk hands to the core.
import { readFileSync } from "node:fs";
import path from "node:path";

import react from "@vitejs/plugin-react";
import { type Plugin, defineConfig } from "vite";

const linkId = "virtual:corvanel-link";

function linkAsset(): Plugin {
  let reference = "";
  return {
    name: "corvanel-link-asset",
    buildStart() {
      const dir = process.env["CORVANEL_WASM_DIR"];
      if (!dir) throw new Error("CORVANEL_WASM_DIR is not set: the link module is built there");
      reference = this.emitFile({
        type: "asset",
        name: "corvanel_wasm_bg.wasm",
        source: readFileSync(path.join(dir, "corvanel_wasm.wasm")),
      });
    },
    resolveId(id) {
      return id === linkId ? `\0${linkId}` : undefined;
    },
    load(id) {
      if (id !== `\0${linkId}`) return undefined;
      return `export default import.meta.ROLLUP_FILE_URL_${reference};`;
    },
  };
}

// ghostty-web's loader carries its WebAssembly core a second time, inline as
// a data: address it uses only when given no address; the page hands it the
// hashed asset (which the policy allows, the data: address it refuses), so
// the inline copy, most of the renderer's chunk, is dropped.
function ghosttyWithoutInlineCore(): Plugin {
  const inline = /data:application\/wasm;base64,[A-Za-z0-9+/=]+/;
  return {
    name: "corvanel-ghostty-without-inline-core",
    transform(code, id) {
      if (!/[\\/]ghostty-web[\\/]dist[\\/]ghostty-web\.js$/.test(id) || !inline.test(code)) return undefined;
      return { code: code.replace(inline, "data:application/wasm;base64,"), map: null };
    },
  };
}

// React, the client core and the bridge that both pages load.
const shared = /node_modules[\\/](react|react-dom|scheduler)[\\/]|[\\/]src[\\/](core|texts|pages[\\/]link-asset)/;

export default defineConfig({
  plugins: [react(), linkAsset(), ghosttyWithoutInlineCore()],
  base: "/",
  build: {
    target: "es2022",
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      input: { desktop: path.resolve(import.meta.dirname, "desktop.html"), index: path.resolve(import.meta.dirname, "index.html") },
      output: {
        codeSplitting: { groups: [{ name: "shared", test: shared }] },
      },
    },
  },
  server: { host: "127.0.0.1", port: 5199, strictPort: true },
});
