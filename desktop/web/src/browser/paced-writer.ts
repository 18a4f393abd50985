// Hands a terminal's output to its renderer as it comes, until the writes
// since the last frame have held the page for a frame's worth of work: the
// rest waits for the next frames, each writing what its budget has left. A lone echo is so
// drawn in the first frame after it came, and a burst cannot hold the page's
// frames back (wterm parses each write at once, however many come between
// two frames).

/** The writing one frame may take before the next output waits for a frame. */
export const WRITE_BUDGET_MS = 25;

export interface Clock {
  now(): number;
  nextFrame(run: () => void): number;
  cancelFrame(id: number): void;
}

const pageClock: Clock = {
  now: () => performance.now(),
  nextFrame: (run) => requestAnimationFrame(run),
  cancelFrame: (id) => cancelAnimationFrame(id),
};

export class PacedWriter {
  readonly #write: (bytes: Uint8Array) => void;
  readonly #clock: Clock;
  readonly #waiting: Uint8Array[] = [];
  /** Time spent writing since the last frame. */
  #spent = 0;
  #frame: number | undefined;

  constructor(write: (bytes: Uint8Array) => void, clock: Clock = pageClock) {
    this.#write = write;
    this.#clock = clock;
  }

  write(bytes: Uint8Array): void {
    if (this.#waiting.length > 0 || this.#spent >= WRITE_BUDGET_MS) this.#waiting.push(bytes);
    else this.#timed(bytes);
    this.#frame ??= this.#clock.nextFrame(() => this.#onFrame());
  }

  /** Drops what waits; nothing is written after. */
  close(): void {
    this.#waiting.length = 0;
    if (this.#frame !== undefined) this.#clock.cancelFrame(this.#frame);
    this.#frame = undefined;
  }

  #timed(bytes: Uint8Array): void {
    const start = this.#clock.now();
    this.#write(bytes);
    this.#spent += this.#clock.now() - start;
  }

  #onFrame(): void {
    this.#frame = undefined;
    // The writes since the last frame count against this frame's budget.
    while (this.#waiting.length > 0 && this.#spent < WRITE_BUDGET_MS) this.#timed(this.#waiting.shift()!);
    // The next output starts afresh, unless some still waits.
    this.#spent = 0;
    if (this.#waiting.length > 0) this.#frame = this.#clock.nextFrame(() => this.#onFrame());
  }
}
