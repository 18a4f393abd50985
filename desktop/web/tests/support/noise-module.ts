// The test module built beside the link: Noise handshake and cipher states
// with fixed keys, and the bare AEAD, from the same sources. It runs published
// test vectors and plays the computer's side of a handshake in tests.
import { readFileSync } from "node:fs";

import { type MemoryExports, ModuleMemory, instantiate } from "../../src/core/module-memory.js";

interface Exports extends MemoryExports {
  handshake_new(initiator: number, own: number, remote: number, ephemeral: number, prologue: number, length: number): number;
  handshake_free(state: number): void;
  handshake_write(state: number, pointer: number, length: number): number;
  handshake_read(state: number, pointer: number, length: number): number;
  handshake_hash(state: number): number;
  transport_encrypt(state: number, direction: number, pointer: number, length: number): number;
  transport_decrypt(state: number, direction: number, pointer: number, length: number): number;
  aead_seal(key: number, nonce: number, ad: number, adLength: number, pointer: number, length: number): number;
  aead_open(key: number, nonce: number, ad: number, adLength: number, pointer: number, length: number): number;
}

/** Direction of a transport message. */
export const INITIATOR_TO_RESPONDER = 0;
export const RESPONDER_TO_INITIATOR = 1;

export class NoiseModule {
  readonly #x: Exports;
  readonly #memory: ModuleMemory;

  private constructor(x: Exports) {
    this.#x = x;
    this.#memory = new ModuleMemory(x);
  }

  static async load(file: string): Promise<NoiseModule> {
    return new NoiseModule(await instantiate<Exports>(await WebAssembly.compile(readFileSync(file))));
  }

  /** A handshake state with fixed keys (32 bytes each); remote only for an initiator. */
  handshake(initiator: boolean, own: Uint8Array, remote: Uint8Array | undefined, ephemeral: Uint8Array, prologue: Uint8Array): Handshake {
    const inputs = [own, remote ?? new Uint8Array(), ephemeral, prologue];
    const state = this.#with(inputs, ([o, , r, , e, , p, pl]) => this.#x.handshake_new(initiator ? 1 : 0, o!, remote ? r! : 0, e!, p!, pl!));
    if (state === 0) throw new Error(this.#text());
    return new Handshake(this, state);
  }

  /** AES-256-GCM: the ciphertext with its 16-byte tag after it. */
  seal(key: Uint8Array, nonce: Uint8Array, ad: Uint8Array, plaintext: Uint8Array): Uint8Array {
    return this.run([key, nonce, ad, plaintext], (x, [k, , n, , a, al, p, pl]) => x.aead_seal(k!, n!, a!, al!, p!, pl!));
  }

  /** The plaintext; throws when the tag does not match. */
  open(key: Uint8Array, nonce: Uint8Array, ad: Uint8Array, sealed: Uint8Array): Uint8Array {
    return this.run([key, nonce, ad, sealed], (x, [k, , n, , a, al, p, pl]) => x.aead_open(k!, n!, a!, al!, p!, pl!));
  }

  /** Used by Handshake: a call with inputs, then its result or its error. */
  run(inputs: Uint8Array[], body: (x: Exports, pairs: number[]) => number): Uint8Array {
    const status = this.#with(inputs, (pairs) => body(this.#x, pairs));
    if (status !== 0) throw new Error(this.#text());
    return this.#bytes();
  }

  #with<T>(inputs: Uint8Array[], body: (pairs: number[]) => T): T {
    return this.#memory.call(inputs, body);
  }

  #bytes(): Uint8Array {
    return this.#memory.resultBytes();
  }

  #text(): string {
    return this.#memory.resultText();
  }
}

export class Handshake {
  constructor(
    readonly module: NoiseModule,
    readonly state: number,
  ) {}

  write(payload: Uint8Array): Uint8Array {
    return this.module.run([payload], (x, [p, l]) => x.handshake_write(this.state, p!, l!));
  }

  read(message: Uint8Array): Uint8Array {
    return this.module.run([message], (x, [p, l]) => x.handshake_read(this.state, p!, l!));
  }

  /** The handshake hash; the transport starts from here. */
  hash(): Uint8Array {
    return this.module.run([], (x) => x.handshake_hash(this.state));
  }

  encrypt(direction: number, data: Uint8Array): Uint8Array {
    return this.module.run([data], (x, [p, l]) => x.transport_encrypt(this.state, direction, p!, l!));
  }

  decrypt(direction: number, data: Uint8Array): Uint8Array {
    return this.module.run([data], (x, [p, l]) => x.transport_decrypt(this.state, direction, p!, l!));
  }
}

export function unhex(text: string): Uint8Array {
  const out = new Uint8Array(text.length >> 1);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(text.slice(2 * i, 2 * i + 2), 16);
  return out;
}

export function hex(bytes: Uint8Array): string {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}
