// The ghostty-vt terminal core (WebAssembly) drawn on a canvas by ghostty-web.
// Its module is a hashed asset of this origin handed to its loader: the
// loader's own inline copy is a data: address the page's policy refuses.
import wasmAddress from "ghostty-web/ghostty-vt.wasm?url";

import { FitAddon, Ghostty, Terminal } from "ghostty-web";

import { type RendererStart, look } from "./renderer.js";

const GHOSTTY_ROW_BYTES = 4_096;

let core: Promise<Ghostty> | undefined;

export const start: RendererStart = async (host, events) => {
  core ??= Ghostty.load(wasmAddress).catch((error: unknown) => {
    core = undefined;
    throw error;
  });
  const term = new Terminal({
    ghostty: await core,
    fontSize: look.fontSize,
    fontFamily: look.fontFamily,
    // ghostty-vt's limit is a memory budget, not lines: room for the lines
    // at the widest window the daemon allows (500 cells of 8 bytes each).
    scrollback: look.scrollback * GHOSTTY_ROW_BYTES,
    theme: { background: look.background, foreground: look.foreground },
  });
  const fit = new FitAddon();
  term.loadAddon(fit);
  term.open(host);
  term.onData((text) => events.input(text));
  term.onResize(({ cols, rows }) => events.resized({ cols, rows }));
  return {
    write: (bytes) => term.write(bytes),
    // The add-on's own fit() drops a call that comes within 50 ms of its last
    // resize, which loses the second half of a window's resize: its proposal
    // is applied here instead.
    fit: () => {
      const proposed = fit.proposeDimensions();
      if (proposed && (proposed.cols !== term.cols || proposed.rows !== term.rows)) term.resize(proposed.cols, proposed.rows);
      return { cols: term.cols, rows: term.rows };
    },
    focus: () => term.focus(),
    selection: () => term.getSelection(),
    kept: () => term.buffer.active.length,
    cursorRow: () => term.buffer.active.cursorY,
    destroy: () => term.dispose(),
  };
};
