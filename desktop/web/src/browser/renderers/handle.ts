// The one handle every terminal renderer gives the page, and the loader that
// fetches each renderer's own chunk (with its sheet) only when first chosen.

export interface Size {
  cols: number;
  rows: number;
}

export interface RendererHandle {
  write(bytes: Uint8Array): void;
  /** Fits the renderer to its box and gives its size. */
  fit(): Size;
  focus(): void;
  /** The selected text, empty when none. */
  selection(): string;
  destroy(): void;
}

export interface RendererEvents {
  /** Typed input: text, or bytes for binary input. */
  input(data: string | Uint8Array): void;
  /** The renderer changed its own size. */
  resized(size: Size): void;
}

export type RendererStart = (host: HTMLElement, events: RendererEvents) => Promise<RendererHandle>;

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

/** The page's terminal colours and type, shared by the renderers that take them. */
export const look = {
  fontSize: 13,
  fontFamily: 'ui-monospace, "SF Mono", Menlo, "Roboto Mono", monospace',
  background: "#0f1115",
  foreground: "#e8eaee",
  scrollback: 5_000,
};
