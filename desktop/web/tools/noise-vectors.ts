// noise-vectors FILE...: the published Noise_IK_25519_AESGCM_SHA256 vectors
// (cacophony format) through both roles and the transport of the
// WebAssembly build (CORVANEL_WASM_DIR). Prints "N passed, M failed", as the
// native runner does, and exits 1 unless every vector passed.
import { readFileSync } from "node:fs";
import path from "node:path";

import { INITIATOR_TO_RESPONDER, NoiseModule, RESPONDER_TO_INITIATOR, hex, unhex } from "../tests/support/noise-module.js";

const PROTOCOL = "Noise_IK_25519_AESGCM_SHA256";

type Vector = Record<string, unknown>;

function text(vector: Vector, name: string): string {
  const value = vector[name];
  if (typeof value !== "string") throw new Error(`missing ${name}`);
  return value;
}

function bytes(vector: Vector, name: string): Uint8Array {
  const value = text(vector, name);
  if (!/^([0-9a-fA-F]{2})*$/.test(value)) throw new Error(`${name} is not hex`);
  return unhex(value);
}

function same(a: Uint8Array, b: Uint8Array): boolean {
  return a.length === b.length && a.every((byte, i) => byte === b[i]);
}

function runVector(noise: NoiseModule, vector: Vector): void {
  const initiator = noise.handshake(
    true,
    bytes(vector, "init_static"),
    bytes(vector, "init_remote_static"),
    bytes(vector, "init_ephemeral"),
    bytes(vector, "init_prologue"),
  );
  const responder = noise.handshake(false, bytes(vector, "resp_static"), undefined, bytes(vector, "resp_ephemeral"), bytes(vector, "resp_prologue"));
  const messages = vector["messages"];
  if (!Array.isArray(messages) || messages.length < 2) throw new Error("fewer than two messages");
  messages.forEach((message: Vector, i) => {
    const payload = bytes(message, "payload");
    const ciphertext = bytes(message, "ciphertext");
    const fromInitiator = i % 2 === 0;
    let written: Uint8Array;
    let read: Uint8Array;
    if (i < 2) {
      written = (fromInitiator ? initiator : responder).write(payload);
      read = (fromInitiator ? responder : initiator).read(ciphertext);
      if (i === 1) {
        const hash = initiator.hash();
        const expected = vector["handshake_hash"];
        if (!same(hash, responder.hash()) || (typeof expected === "string" && hex(hash) !== expected.toLowerCase())) {
          throw new Error("handshake hash differs");
        }
      }
    } else {
      const direction = fromInitiator ? INITIATOR_TO_RESPONDER : RESPONDER_TO_INITIATOR;
      written = (fromInitiator ? initiator : responder).encrypt(direction, payload);
      read = (fromInitiator ? responder : initiator).decrypt(direction, ciphertext);
    }
    if (!same(written, ciphertext)) throw new Error(`message ${i}: ciphertext differs`);
    if (!same(read, payload)) throw new Error(`message ${i}: payload differs`);
  });
}

async function main(files: string[]): Promise<number> {
  if (files.length === 0) {
    console.error("usage: noise-vectors FILE...");
    return 2;
  }
  const dir = process.env["CORVANEL_WASM_DIR"];
  if (!dir) {
    console.error("CORVANEL_WASM_DIR is not set");
    return 2;
  }
  const noise = await NoiseModule.load(path.join(dir, "corvanel_noise_vectors.wasm"));
  let passed = 0;
  let failed = 0;
  for (const file of files) {
    let vectors: unknown;
    try {
      vectors = (JSON.parse(readFileSync(file, "utf8")) as Vector)["vectors"];
    } catch {
      vectors = undefined;
    }
    if (!Array.isArray(vectors)) {
      console.error(`${file}: not a file of test vectors`);
      failed++;
      continue;
    }
    for (const vector of vectors as Vector[]) {
      if (vector?.["protocol_name"] !== PROTOCOL) continue;
      try {
        runVector(noise, vector);
        passed++;
      } catch (error) {
        console.error(`${file}: vector ${passed + failed}: ${(error as Error).message}`);
        failed++;
      }
    }
  }
  console.log(`${passed} passed, ${failed} failed`);
  if (passed + failed === 0) console.error(`no ${PROTOCOL} vector found`);
  return failed === 0 && passed > 0 ? 0 : 1;
}

process.exitCode = await main(process.argv.slice(2));
