// What every terminal renderer gives the page and takes from it, and the
// look they share; each renderer's chunk takes only this.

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
  /** The lines it holds: its history and the screen. */
  kept(): number;
  /** The cursor's row on the screen, from 0. */
  cursorRow(): number;
  destroy(): void;
}

export interface RendererEvents {
  /** Typed input: text, or bytes for binary input. */
  input(data: string | Uint8Array): void;
  /** The renderer changed its own size. */
  resized(size: Size): void;
}

export type RendererStart = (host: HTMLElement, events: RendererEvents) => Promise<RendererHandle>;

/** The page's terminal colours and type, shared by the renderers that take them. */
export const look = {
  fontSize: 13,
  fontFamily: 'ui-monospace, "SF Mono", Menlo, "Roboto Mono", monospace',
  background: "#0f1115",
  foreground: "#e8eaee",
  scrollback: 5_000,
};
