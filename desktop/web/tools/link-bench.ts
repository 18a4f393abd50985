// link-bench [--quick]: the WebAssembly link's speed in node, beside what
// node's own crypto (OpenSSL, native) does with the same work in the same
// run: handshakes per second against X25519 exchanges, and megabytes per
// second sent and received against AES-256-GCM over the same messages.
// Rates are per second of this process's CPU time: on a busy machine the
// time spent waiting for a core would otherwise count against whichever side
// ran while it was busiest.
import { createCipheriv, diffieHellman, generateKeyPairSync, randomBytes } from "node:crypto";
import { readFileSync } from "node:fs";
import path from "node:path";
import { brotliCompressSync } from "node:zlib";

import { LinkModule } from "../src/core/link.js";
import { ComputerPeer, FRAME, frame } from "../tests/support/computer-peer.js";
import { unhex } from "../tests/support/noise-module.js";

const quick = process.argv.includes("--quick");
const dir = process.env["CORVANEL_WASM_DIR"];
if (!dir) throw new Error("CORVANEL_WASM_DIR is not set");

const bytes = readFileSync(path.join(dir, "corvanel_wasm.wasm"));
const module = await LinkModule.load(bytes);
const host = module.newKeypair();
const MESSAGE = 60_000;

function cpuMicroseconds(): number {
  const { user, system } = process.cpuUsage();
  return user + system;
}

function perSecond(count: number, started: number): number {
  return count / ((cpuMicroseconds() - started) / 1e6);
}

async function handshakes(rounds: number): Promise<number> {
  const started = cpuMicroseconds();
  for (let i = 0; i < rounds; i++) {
    const link = module.makeLink(module.newDeviceKey(), host.public, "direct", "direct", new Uint8Array());
    (await ComputerPeer.start(unhex(host.private))).accept(link);
    link.free();
  }
  return perSecond(rounds, started);
}

function exchanges(rounds: number): number {
  const a = generateKeyPairSync("x25519");
  const b = generateKeyPairSync("x25519");
  const started = cpuMicroseconds();
  for (let i = 0; i < rounds; i++) diffieHellman({ privateKey: a.privateKey, publicKey: b.publicKey });
  return perSecond(rounds, started);
}

async function sendMegabytes(messages: number): Promise<number> {
  const link = module.makeLink(module.newDeviceKey(), host.public, "direct", "direct", new Uint8Array());
  (await ComputerPeer.start(unhex(host.private))).accept(link);
  const data = randomBytes(MESSAGE);
  let stream = 0;
  const started = cpuMicroseconds();
  for (let i = 0; i < messages; i++) {
    // A fresh stream has a full window: no credit to wait for.
    if (i % 4 === 0) stream = link.open(new Uint8Array());
    link.send(stream, data);
    for (let out = link.outgoing(); out; out = link.outgoing());
  }
  return (perSecond(messages, started) * MESSAGE) / 1e6;
}

async function receiveMegabytes(messages: number): Promise<number> {
  const link = module.makeLink(module.newDeviceKey(), host.public, "direct", "direct", new Uint8Array());
  const peer = await ComputerPeer.start(unhex(host.private));
  peer.accept(link);
  const stream = link.open(new Uint8Array());
  const sealed = Array.from({ length: messages }, () => peer.seal(frame(stream, FRAME.data, randomBytes(MESSAGE))));
  const started = cpuMicroseconds();
  for (const message of sealed) {
    const event = link.receive(message);
    if (event?.t === "data") link.ack(stream, event.data.length);
    for (let out = link.outgoing(); out; out = link.outgoing());
  }
  return (perSecond(messages, started) * MESSAGE) / 1e6;
}

function gcmMegabytes(messages: number): number {
  const key = randomBytes(32);
  const data = randomBytes(MESSAGE + 5);
  const started = cpuMicroseconds();
  for (let i = 0; i < messages; i++) {
    const cipher = createCipheriv("aes-256-gcm", key, randomBytes(12));
    cipher.update(data);
    cipher.final();
    cipher.getAuthTag();
  }
  return (perSecond(messages, started) * MESSAGE) / 1e6;
}

const rounds = quick ? 20 : 2_000;
const messages = quick ? 20 : 2_000;
const handshakesPerSecond = await handshakes(rounds);
const exchangesPerSecond = exchanges(rounds * 5);
const sent = await sendMegabytes(messages);
const received = await receiveMegabytes(messages);
const gcm = gcmMegabytes(messages);

const figure = (n: number): string => n.toFixed(n < 10 ? 2 : 0);
console.log(`module: ${bytes.length} bytes, ${brotliCompressSync(bytes).length} with Brotli`);
// One handshake costs the device 5 X25519 operations and the computer's side 4 more, both in the module.
console.log(
  `handshakes: ${figure(handshakesPerSecond)}/s (node X25519: ${figure(exchangesPerSecond)}/s; ` +
    `one handshake = ${figure(exchangesPerSecond / handshakesPerSecond)} native exchanges)`,
);
console.log(
  `send: ${figure(sent)} MB/s, receive: ${figure(received)} MB/s (node AES-256-GCM: ${figure(gcm)} MB/s; ` +
    `ratios ${(sent / gcm).toFixed(3)} and ${(received / gcm).toFixed(3)})`,
);
