// Output into the emulator in bounded slices: at most 32 KiB a write, each
// waited for, and at most 6 ms of writing in a 16 ms window, so that a flood
// never holds the page; a write's promise settles once all its bytes are in.

export const SLICE = 32_768;
export const BUDGET_MS = 6;
export const WINDOW_MS = 16;
/** Without animation frames (a hidden page) the writer goes on after this. */
export const NO_FRAME_MS = 200;

export interface WriteTarget {
  write(data: Uint8Array, done: () => void): void;
}

export interface WriterClock {
  now(): number;
  /** Calls back at the next animation frame, or after `NO_FRAME_MS`, whichever is first. */
  nextFrame(then: () => void): void;
}

export const pageClock: WriterClock = {
  now: () => performance.now(),
  nextFrame(then) {
    let called = false;
    const once = () => {
      if (called) return;
      called = true;
      clearTimeout(timer);
      then();
    };
    const timer = setTimeout(once, NO_FRAME_MS);
    requestAnimationFrame(once);
  },
};

interface Queued {
  data: Uint8Array;
  done: () => void;
}

export class PacedWriter {
  readonly #target: WriteTarget;
  readonly #clock: WriterClock;
  #queue: Queued[] = [];
  /** The slice the emulator is writing. */
  #writing: Queued | undefined;
  #busy = false;
  #stopped = false;
  #windowStart = 0;
  #spent = 0;

  constructor(target: WriteTarget, clock: WriterClock = pageClock) {
    this.#target = target;
    this.#clock = clock;
  }

  write(bytes: Uint8Array): Promise<void> {
    if (this.#stopped) return Promise.resolve();
    return new Promise((resolve) => {
      for (let at = 0; at < bytes.length; at += SLICE) {
        const last = at + SLICE >= bytes.length;
        this.#queue.push({ data: bytes.subarray(at, at + SLICE), done: last ? resolve : () => {} });
      }
      if (bytes.length === 0) resolve();
      this.#pump();
    });
  }

  /** Settles everything still queued; later writes settle at once. */
  stop(): void {
    this.#stopped = true;
    this.#writing?.done();
    this.#writing = undefined;
    for (const item of this.#queue.splice(0)) item.done();
  }

  #pump(): void {
    if (this.#busy || this.#stopped) return;
    const item = this.#queue.shift();
    if (!item) return;
    const start = this.#clock.now();
    if (start - this.#windowStart >= WINDOW_MS) {
      this.#windowStart = start;
      this.#spent = 0;
    }
    if (this.#spent >= BUDGET_MS) {
      this.#queue.unshift(item);
      this.#busy = true;
      this.#clock.nextFrame(() => {
        this.#busy = false;
        this.#windowStart = this.#clock.now();
        this.#spent = 0;
        this.#pump();
      });
      return;
    }
    this.#busy = true;
    this.#writing = item;
    this.#target.write(item.data, () => {
      if (this.#writing !== item) return;
      this.#writing = undefined;
      this.#spent += this.#clock.now() - start;
      this.#busy = false;
      item.done();
      this.#pump();
    });
  }
}

/**
 * When the screen is reset (and its scrollback cleared) before replayed
 * output: at the start, after live output and after a size notice, so that
 * a run of replay frames is drawn on a clean screen once.
 */
export class ReplayReset {
  #due = true;

  /** Whether a reset goes before this frame. */
  before(replay: boolean): boolean {
    const reset = replay && this.#due;
    this.#due = !replay;
    return reset;
  }

  sizeNotice(): void {
    this.#due = true;
  }
}
