// What the page shares with a WebAssembly module of the core: starting it
// with its one import (random bytes from the browser's cryptographic
// source), copying texts and bytes into its memory for a call, and copying
// the call's result out into bytes the page owns.

export interface MemoryExports {
  memory: WebAssembly.Memory;
  _initialize(): void;
  alloc(size: number): number;
  dealloc(pointer: number): void;
  result_ptr(): number;
  result_len(): number;
}

export type Input = string | Uint8Array;

// crypto.getRandomValues fills at most this many bytes a call.
const RANDOM_PIECE = 65_536;

const encoder = new TextEncoder();

/** Starts a compiled module once, with its random bytes, and gives its exports. */
export async function instantiate<T extends MemoryExports>(module: WebAssembly.Module): Promise<T> {
  let memory: WebAssembly.Memory | undefined;
  const randomBytes = (pointer: number, length: number): void => {
    if (!memory) throw new Error("the module has no memory");
    for (let done = 0; done < length; done += RANDOM_PIECE) {
      const piece = Math.min(RANDOM_PIECE, length - done);
      crypto.getRandomValues(new Uint8Array(memory.buffer, pointer + done, piece));
    }
  };
  const instance = await WebAssembly.instantiate(module, { env: { random_bytes: randomBytes } });
  const exports = instance.exports as unknown as T;
  memory = exports.memory;
  exports._initialize();
  return exports;
}

export class ModuleMemory {
  readonly #x: MemoryExports;

  constructor(exports: MemoryExports) {
    this.#x = exports;
  }

  /**
   * Copies each input into the module's memory, calls with (pointer, length)
   * pairs, and wipes and releases the copies: inputs may be keys. A trap
   * inside leaves the heap in doubt, so nothing is released then.
   */
  call<T>(inputs: Input[], body: (pairs: number[]) => T): T {
    const pairs: number[] = [];
    let trapped = false;
    try {
      for (const input of inputs) {
        const bytes = typeof input === "string" ? encoder.encode(input) : input;
        const pointer = this.#x.alloc(bytes.length);
        pairs.push(pointer, bytes.length);
        new Uint8Array(this.#x.memory.buffer, pointer, bytes.length).set(bytes);
      }
      return body(pairs);
    } catch (error) {
      trapped = error instanceof WebAssembly.RuntimeError;
      throw error;
    } finally {
      for (let i = 0; !trapped && i < pairs.length; i += 2) {
        new Uint8Array(this.#x.memory.buffer, pairs[i]!, pairs[i + 1]!).fill(0);
        this.#x.dealloc(pairs[i]!);
      }
    }
  }

  /** The last call's result, as bytes the page owns. */
  resultBytes(): Uint8Array {
    return new Uint8Array(this.#x.memory.buffer, this.#x.result_ptr(), this.#x.result_len()).slice();
  }

  resultText(): string {
    return new TextDecoder().decode(this.resultBytes());
  }
}
