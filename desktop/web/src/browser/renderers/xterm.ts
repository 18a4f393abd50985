// xterm.js with its fit add-on, fitted to its box on demand.
import "@xterm/xterm/css/xterm.css";

import { FitAddon } from "@xterm/addon-fit";
import { Terminal } from "@xterm/xterm";

import { type RendererStart, look } from "./renderer.js";

export const start: RendererStart = async (host, events) => {
  const term = new Terminal({
    fontSize: look.fontSize,
    fontFamily: look.fontFamily,
    scrollback: look.scrollback,
    allowProposedApi: true,
    theme: { background: look.background, foreground: look.foreground },
  });
  const fit = new FitAddon();
  term.loadAddon(fit);
  term.open(host);
  term.onData((text) => events.input(text));
  // Binary input comes as a text of byte values.
  term.onBinary((text) => events.input(Uint8Array.from(text, (c) => c.charCodeAt(0) & 0xff)));
  term.onResize(({ cols, rows }) => events.resized({ cols, rows }));
  return {
    write: (bytes) => term.write(bytes),
    fit: () => {
      fit.fit();
      return { cols: term.cols, rows: term.rows };
    },
    focus: () => term.focus(),
    selection: () => term.getSelection(),
    kept: () => term.buffer.active.length,
    cursorRow: () => term.buffer.active.cursorY,
    destroy: () => term.dispose(),
  };
};
