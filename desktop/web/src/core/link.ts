// The page's side of the WebAssembly link: loads the module, moves texts and
// bytes in and out of its memory, and offers its operations with their error
// texts as Error objects. Everything it hands out is a copy the page owns.

/** One event of a received message. */
export type LinkEvent =
  | { t: "opened"; id: number; meta: Uint8Array }
  | { t: "data"; id: number; data: Uint8Array }
  | { t: "writable"; id: number }
  | { t: "closed"; id: number }
  | { t: "reset"; id: number; reason: string };

/** What a pairing code holds. */
export interface PairingOffer {
  relay: string;
  hostId: string;
  hostKey: string;
  secret: string;
  dialToken: string;
}

export interface Keypair {
  private: string;
  public: string;
}

import { type Input, type MemoryExports, ModuleMemory, instantiate } from "./module-memory.js";

interface Exports extends MemoryExports {
  link_new(...args: number[]): number;
  link_free(link: number): void;
  link_hello(link: number): number;
  link_finish(link: number, pointer: number, length: number): number;
  link_open(link: number, pointer: number, length: number): number;
  link_send(link: number, id: number, pointer: number, length: number): number;
  link_receive(link: number, pointer: number, length: number): number;
  link_outgoing(link: number): number;
  link_ack(link: number, id: number, high: number, low: number): void;
  link_close(link: number, id: number): void;
  link_reset(link: number, id: number, pointer: number, length: number): void;
  claim(secret: number, secretLength: number, name: number, nameLength: number): number;
  parseOffer(pointer: number, length: number): number;
  newDeviceKey(): number;
  newKeypair(): number;
  maxPayload(): number;
}

// What a call left behind, as the module's exports report it.
const OK = 0;
const FAILED = 1;

const decoder = new TextDecoder();

/** Refuses a module that asks the page for anything but its random bytes. */
export function checkImports(module: WebAssembly.Module): void {
  const wanted = WebAssembly.Module.imports(module);
  const only = wanted.length === 1 && wanted[0]?.module === "env" && wanted[0]?.name === "random_bytes" && wanted[0]?.kind === "function";
  if (!only) {
    const names = wanted.map((i) => `${i.module}.${i.name}`).join(", ");
    throw new Error(`the link module asks for imports the page does not give: ${names}`);
  }
}

/** One started instance of the module. */
export class LinkModule {
  readonly #exports: Exports;
  readonly #memory: ModuleMemory;
  readonly #release = new FinalizationRegistry<number>((handle) => this.#exports.link_free(handle));

  private constructor(exports: Exports) {
    this.#exports = exports;
    this.#memory = new ModuleMemory(exports);
  }

  /** Compiles (from bytes) or takes a compiled module, checks it and starts it once. */
  static async load(source: BufferSource | WebAssembly.Module): Promise<LinkModule> {
    const module = source instanceof WebAssembly.Module ? source : await WebAssembly.compile(source);
    checkImports(module);
    return new LinkModule(await instantiate<Exports>(module));
  }

  /** A link for one session; keys are hex, the grant goes in the first message. */
  makeLink(deviceKey: string, hostKey: string, hostId: string, connectionId: string, grant: Uint8Array): Link {
    const handle = this.call([deviceKey, hostKey, hostId, connectionId, grant], (p) => this.#exports.link_new(...p));
    if (handle === 0) throw new Error(this.#resultText());
    const link = new Link(this, handle);
    this.#release.register(link, handle, link);
    return link;
  }

  /** The pairing claim: "pair1", the secret, and the device's name. */
  claim(secret: string, deviceName: string): Uint8Array {
    return this.#bytesOrThrow(this.call([secret, deviceName], (p) => this.#exports.claim(p[0]!, p[1]!, p[2]!, p[3]!)));
  }

  parseOffer(code: string): PairingOffer {
    const bytes = this.#bytesOrThrow(this.call([code], (p) => this.#exports.parseOffer(p[0]!, p[1]!)));
    const fields: string[] = [];
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    for (let at = 0; at < bytes.length;) {
      const length = view.getUint32(at, true);
      fields.push(decoder.decode(bytes.subarray(at + 4, at + 4 + length)));
      at += 4 + length;
    }
    const [relay = "", hostId = "", hostKey = "", secret = "", dialToken = ""] = fields;
    return { relay, hostId, hostKey, secret, dialToken };
  }

  newDeviceKey(): string {
    return decoder.decode(this.#bytesOrThrow(this.#exports.newDeviceKey()));
  }

  newKeypair(): Keypair {
    const both = decoder.decode(this.#bytesOrThrow(this.#exports.newKeypair()));
    return { private: both.slice(0, 64), public: both.slice(64) };
  }

  maxPayload(): number {
    return this.#exports.maxPayload();
  }

  /** Used by Link: the raw exports, calls with inputs and the result buffer. */
  get exports(): Exports {
    return this.#exports;
  }

  forget(link: Link): void {
    this.#release.unregister(link);
  }

  call<T>(inputs: Input[], body: (pairs: number[]) => T): T {
    return this.#memory.call(inputs, body);
  }

  resultBytes(): Uint8Array {
    return this.#memory.resultBytes();
  }

  #resultText(): string {
    return this.#memory.resultText();
  }

  #bytesOrThrow(status: number): Uint8Array {
    if (status === FAILED) throw new Error(this.#resultText());
    return this.resultBytes();
  }
}

/** The device side of one session (see LinkModule.makeLink). */
export class Link {
  readonly #module: LinkModule;
  #handle: number;
  #broken = false;

  constructor(module: LinkModule, handle: number) {
    this.#module = module;
    this.#handle = handle;
  }

  /** Freed, or stopped by a trap: every operation fails. */
  get broken(): boolean {
    return this.#handle === 0 || this.#broken;
  }

  /** The first handshake message; the same bytes on every call. */
  hello(): Uint8Array {
    return this.#result(this.#run([], (h) => this.#module.exports.link_hello(h)));
  }

  finish(answer: Uint8Array): void {
    this.#result(this.#run([answer], (h, p) => this.#module.exports.link_finish(h, p[0]!, p[1]!)));
  }

  /** The new stream's number. */
  open(meta: Uint8Array): number {
    const bytes = this.#result(this.#run([meta], (h, p) => this.#module.exports.link_open(h, p[0]!, p[1]!)));
    return new DataView(bytes.buffer).getUint32(0, true);
  }

  /** False when the stream lacks credit: a writable event follows when it returns. */
  send(id: number, data: Uint8Array): boolean {
    const status = this.#run([data], (h, p) => this.#module.exports.link_send(h, id, p[0]!, p[1]!));
    this.#result(status);
    return status === OK;
  }

  receive(message: Uint8Array): LinkEvent | undefined {
    const status = this.#run([message], (h, p) => this.#module.exports.link_receive(h, p[0]!, p[1]!));
    const bytes = this.#result(status);
    if (status !== OK) return undefined;
    const id = new DataView(bytes.buffer).getUint32(1, true);
    const body = bytes.subarray(5);
    switch (bytes[0]) {
      case 1:
        return { t: "opened", id, meta: body };
      case 2:
        return { t: "data", id, data: body };
      case 3:
        return { t: "writable", id };
      case 4:
        return { t: "closed", id };
      default:
        return { t: "reset", id, reason: decoder.decode(body) };
    }
  }

  /** The next encrypted message for the carrier, or nothing. */
  outgoing(): Uint8Array | undefined {
    const status = this.#run([], (h) => this.#module.exports.link_outgoing(h));
    const bytes = this.#result(status);
    return status === OK ? bytes : undefined;
  }

  ack(id: number, count: number): void {
    this.#run([], (h) => this.#module.exports.link_ack(h, id, Math.floor(count / 2 ** 32), count >>> 0));
  }

  close(id: number): void {
    this.#run([], (h) => this.#module.exports.link_close(h, id));
  }

  reset(id: number, reason: string): void {
    this.#run([reason], (h, p) => this.#module.exports.link_reset(h, id, p[0]!, p[1]!));
  }

  free(): void {
    if (this.#handle === 0) return;
    this.#module.forget(this);
    if (!this.#broken) this.#module.exports.link_free(this.#handle);
    this.#handle = 0;
  }

  #run<T>(inputs: Input[], body: (handle: number, pairs: number[]) => T): T {
    if (this.#handle === 0 || this.#broken) throw new Error("the link is out of use");
    try {
      return this.#module.call(inputs, (pairs) => body(this.#handle, pairs));
    } catch (error) {
      if (!(error instanceof WebAssembly.RuntimeError)) throw error;
      // An abort inside the module: this link's state can no longer be trusted.
      this.#broken = true;
      this.#module.forget(this);
      throw new Error(`the link stopped: ${error.message}`);
    }
  }

  #result(status: number): Uint8Array {
    const bytes = this.#module.resultBytes();
    if (status === FAILED) throw new Error(decoder.decode(bytes));
    return bytes;
  }
}
