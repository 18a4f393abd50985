// The renderers by name, and the loader that fetches each renderer's own
// chunk (with its sheet) only when first chosen.
import type { RendererEvents, RendererHandle, RendererStart } from "./renderer.js";

/** The chooser's order; the first is the default. */
export const rendererNames = ["wterm-ghostty", "wterm", "xterm"] as const;
export type RendererName = (typeof rendererNames)[number];

/** The renderer a query names; any other name (none, wterm-webgl, a typo) gives the default. */
export function pickRenderer(name: string | null): RendererName {
  return rendererNames.find((known) => known === name) ?? rendererNames[0];
}

const loaders: Record<RendererName, () => Promise<{ start: RendererStart }>> = {
  "wterm-ghostty": () => import("./ghostty.js"),
  wterm: () => import("./wterm.js"),
  xterm: () => import("./xterm.js"),
};

export async function loadRenderer(name: RendererName, host: HTMLElement, events: RendererEvents): Promise<RendererHandle> {
  const { start } = await loaders[name]();
  return start(host, events);
}
