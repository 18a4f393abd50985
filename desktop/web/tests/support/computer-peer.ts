// The computer's side of one session, played in the test: the responder's
// handshake from the Noise test module and multiplexer frames written and
// read by hand, so a test can send exactly the frame it needs.
import path from "node:path";

import type { Link } from "../../src/core/link.js";
import { wasmDir } from "./build.js";
import { type Handshake, INITIATOR_TO_RESPONDER, NoiseModule, RESPONDER_TO_INITIATOR } from "./noise-module.js";

export const FRAME = { open: 1, data: 2, window: 3, close: 4, reset: 5 } as const;

export interface Frame {
  id: number;
  kind: number;
  payload: Uint8Array;
}

export function prologue(hostId: string, connectionId: string): Uint8Array {
  const parts = [new TextEncoder().encode("corvanel"), new Uint8Array([0, 0, 0, 1]), new TextEncoder().encode(hostId), new TextEncoder().encode(connectionId)];
  const out: number[] = [];
  for (const part of parts) out.push(part.length >> 8, part.length & 0xff, ...part);
  return new Uint8Array(out);
}

export function frame(id: number, kind: number, payload: Uint8Array = new Uint8Array()): Uint8Array {
  const out = new Uint8Array(5 + payload.length);
  new DataView(out.buffer).setUint32(0, id);
  out[4] = kind;
  out.set(payload, 5);
  return out;
}

export function windowFrame(id: number, credit: number): Uint8Array {
  const body = new Uint8Array(4);
  new DataView(body.buffer).setUint32(0, credit);
  return frame(id, FRAME.window, body);
}

let noise: Promise<NoiseModule> | undefined;

export class ComputerPeer {
  /** What the device sent in its first message. */
  payload: Uint8Array = new Uint8Array();

  private constructor(readonly handshake: Handshake) {}

  /** A responder for the key pair, with a fixed ephemeral key of its own. */
  static async start(privateKey: Uint8Array, hostId = "direct", connectionId = "direct"): Promise<ComputerPeer> {
    noise ??= NoiseModule.load(path.join(wasmDir(), "corvanel_noise_vectors.wasm"));
    const ephemeral = crypto.getRandomValues(new Uint8Array(32));
    return new ComputerPeer((await noise).handshake(false, privateKey, undefined, ephemeral, prologue(hostId, connectionId)));
  }

  /** Reads the link's hello and finishes the link with the answer. */
  accept(link: Link): void {
    this.payload = this.handshake.read(link.hello());
    const answer = this.handshake.write(new Uint8Array());
    this.handshake.hash();
    link.finish(answer);
  }

  /** Every frame the link has queued, decrypted. */
  drain(link: Link): Frame[] {
    const frames: Frame[] = [];
    for (let message = link.outgoing(); message; message = link.outgoing()) {
      const plain = this.handshake.decrypt(INITIATOR_TO_RESPONDER, message);
      frames.push({ id: new DataView(plain.buffer).getUint32(0), kind: plain[4]!, payload: plain.subarray(5) });
    }
    return frames;
  }

  seal(plainFrame: Uint8Array): Uint8Array {
    return this.handshake.encrypt(RESPONDER_TO_INITIATOR, plainFrame);
  }
}
