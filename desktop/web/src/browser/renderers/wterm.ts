// wterm's DOM renderer with its own terminal core, resizing itself: its size
// is the one its own observer last reported (80×24 until it has run).
import "@wterm/dom/css";

import { WTerm } from "@wterm/dom";

import type { RendererStart } from "./renderer.js";

export const start: RendererStart = async (host, events) => {
  const term = new WTerm(host, {
    autoResize: true,
    onData: (text) => events.input(text),
    onResize: (cols, rows) => events.resized({ cols, rows }),
  });
  await term.init();
  return {
    write: (bytes) => term.write(bytes),
    fit: () => ({ cols: term.cols, rows: term.rows }),
    focus: () => term.focus(),
    selection: () => {
      const selected = window.getSelection();
      return selected && selected.anchorNode && host.contains(selected.anchorNode) ? selected.toString() : "";
    },
    kept: () => (term.bridge?.getScrollbackCount() ?? 0) + term.rows,
    cursorRow: () => term.bridge?.getCursor().row ?? 0,
    destroy: () => term.destroy(),
  };
};
