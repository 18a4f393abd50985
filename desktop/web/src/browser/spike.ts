// The terminal page's figures: size, ready time, bytes received and the
// frame gaps while output flows. The page shows them every 500 ms and puts
// them on the global object as `__spike` for tools that drive it.

/** Output older than this ends a measurement: the next frame starts a new one. */
export const QUIET_MS = 250;
export const SLOW_FRAME_MS = 50;

export interface Figures {
  cols: number;
  rows: number;
  /** From the start to the first frame drawn after the replay; nothing until then. */
  readyMs: number | undefined;
  kb: number;
  frames: number;
  worstMs: number;
  over50: number;
  /** Characters copied last; 0 when nothing was. */
  copied: number;
  /** The lines the renderer holds, history and screen. */
  lines: number;
  /** The renderer's cursor row, from 0. */
  cursorRow: number;
}

export class FrameMeter {
  cols = 0;
  rows = 0;
  readyMs: number | undefined;
  copied = 0;
  lines = 0;
  cursorRow = 0;
  #bytes = 0;
  #frames = 0;
  #worst = 0;
  #over = 0;
  #lastOutput = -Infinity;
  #lastFrame: number | undefined;

  output(count: number, now: number): void {
    this.#bytes += count;
    this.#lastOutput = now;
  }

  frame(now: number): void {
    if (now - this.#lastOutput > QUIET_MS) {
      this.#lastFrame = undefined;
      return;
    }
    if (this.#lastFrame !== undefined) {
      const gap = now - this.#lastFrame;
      this.#frames++;
      this.#worst = Math.max(this.#worst, Math.round(gap));
      if (gap > SLOW_FRAME_MS) this.#over++;
    }
    this.#lastFrame = now;
  }

  figures(): Figures {
    return {
      cols: this.cols,
      rows: this.rows,
      readyMs: this.readyMs,
      kb: Math.round(this.#bytes / 1024),
      frames: this.#frames,
      worstMs: this.#worst,
      over50: this.#over,
      copied: this.copied,
      lines: this.lines,
      cursorRow: this.cursorRow,
    };
  }
}
