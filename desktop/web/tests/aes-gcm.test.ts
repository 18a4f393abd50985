// The module's AES-256-GCM: published known answers, and agreement with
// node's own (OpenSSL) on random keys, nonces, associated data and lengths
// across the boundaries of the module's eight-block AES and four-block GHASH.
import { createCipheriv, createDecipheriv, randomBytes, randomInt } from "node:crypto";
import path from "node:path";

import { describe, expect, it } from "vitest";

import { wasmDir } from "./support/build.js";
import { hex, NoiseModule, unhex } from "./support/noise-module.js";

const load = (): Promise<NoiseModule> => NoiseModule.load(path.join(wasmDir(), "corvanel_noise_vectors.wasm"));

function nodeSeal(key: Uint8Array, nonce: Uint8Array, ad: Uint8Array, plaintext: Uint8Array): Uint8Array {
  const cipher = createCipheriv("aes-256-gcm", key, nonce);
  cipher.setAAD(ad);
  return Buffer.concat([cipher.update(plaintext), cipher.final(), cipher.getAuthTag()]);
}

function nodeOpen(key: Uint8Array, nonce: Uint8Array, ad: Uint8Array, sealed: Uint8Array): Uint8Array {
  const decipher = createDecipheriv("aes-256-gcm", key, nonce);
  decipher.setAAD(ad);
  decipher.setAuthTag(sealed.subarray(sealed.length - 16));
  return Buffer.concat([decipher.update(sealed.subarray(0, sealed.length - 16)), decipher.final()]);
}

const K15 = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
const P15 = "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72" + "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";
const C15 = "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa" + "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad";

// The AES-256 cases of McGrew and Viega's GCM test vectors (13 to 16).
const known = [
  { case: 13, key: "00".repeat(32), nonce: "00".repeat(12), ad: "", plaintext: "", sealed: "530f8afbc74536b9a963b4f1c4cb738b" },
  {
    case: 14,
    key: "00".repeat(32),
    nonce: "00".repeat(12),
    ad: "",
    plaintext: "00".repeat(16),
    sealed: "cea7403d4d606b6e074ec5d3baf39d18" + "d0d1c8a799996bf0265b98b5d48ab919",
  },
  { case: 15, key: K15, nonce: "cafebabefacedbaddecaf888", ad: "", plaintext: P15, sealed: C15 + "b094dac5d93471bdec1a502270e3cc6c" },
  {
    case: 16,
    key: K15,
    nonce: "cafebabefacedbaddecaf888",
    ad: "feedfacedeadbeeffeedfacedeadbeefabaddad2",
    plaintext: P15.slice(0, 120),
    sealed: C15.slice(0, 120) + "76fc6ece0f4e1768cddf8853bb2d551b",
  },
];

describe("the module's AES-256-GCM", () => {
  it.each(known)("gives the published answer of case $case", async ({ key, nonce, ad, plaintext, sealed }) => {
    const module = await load();
    expect(hex(module.seal(unhex(key), unhex(nonce), unhex(ad), unhex(plaintext)))).toBe(sealed);
    expect(hex(module.open(unhex(key), unhex(nonce), unhex(ad), unhex(sealed)))).toBe(plaintext);
  });

  it("agrees with node's on 1,000 random messages, both ways", async () => {
    const module = await load();
    // The boundaries first, then lengths anywhere up to 2,000 bytes.
    const edges = [0, 1, 15, 16, 17, 63, 64, 65, 127, 128, 129, 255, 256, 257, 2000];
    for (let i = 0; i < 1000; i++) {
      const key = randomBytes(32);
      const nonce = randomBytes(12);
      const ad = randomBytes(randomInt(0, 70));
      const plaintext = randomBytes(edges[i] ?? randomInt(0, 2001));
      const expected = nodeSeal(key, nonce, ad, plaintext);
      const sealed = module.seal(key, nonce, ad, plaintext);
      const what = `key ${hex(key)} nonce ${hex(nonce)} ad ${hex(ad)} length ${plaintext.length}`;
      expect(hex(sealed), what).toBe(hex(expected));
      expect(hex(module.open(key, nonce, ad, expected)), what).toBe(hex(plaintext));
      expect(hex(nodeOpen(key, nonce, ad, sealed)), what).toBe(hex(plaintext));
    }
  });

  it("refuses a message with any one bit changed", async () => {
    const module = await load();
    const key = randomBytes(32);
    const nonce = randomBytes(12);
    const ad = randomBytes(9);
    const sealed = nodeSeal(key, nonce, ad, randomBytes(300));
    for (const at of [0, 150, 299, 300, 315]) {
      const bent = Uint8Array.from(sealed);
      bent[at]! ^= 0x10;
      expect(() => module.open(key, nonce, ad, bent)).toThrow("tag mismatch");
    }
    const otherAd = Uint8Array.from(ad);
    otherAd[0]! ^= 1;
    expect(() => module.open(key, nonce, otherAd, sealed)).toThrow("tag mismatch");
  });
});
