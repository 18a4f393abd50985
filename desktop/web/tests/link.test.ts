// The WebAssembly link's operations and their edge cases, on the real module
// with the computer's side played by the Noise test module.
import { describe, expect, it } from "vitest";

import { checkImports, Link, LinkModule } from "../src/core/link.js";
import { linkModule } from "./support/build.js";
import { ComputerPeer, FRAME, frame, windowFrame } from "./support/computer-peer.js";
import { unhex } from "./support/noise-module.js";

const text = new TextEncoder();

async function pair(): Promise<{ link: Link; peer: ComputerPeer; host: { private: string; public: string } }> {
  const module = await linkModule();
  const host = module.newKeypair();
  const link = module.makeLink(module.newDeviceKey(), host.public, "direct", "direct", new Uint8Array());
  const peer = await ComputerPeer.start(unhex(host.private));
  return { link, peer, host };
}

async function finished(): Promise<{ link: Link; peer: ComputerPeer }> {
  const { link, peer } = await pair();
  peer.accept(link);
  return { link, peer };
}

describe("the link", () => {
  it("gives the same hello every time and carries the grant to the computer", async () => {
    const module = await linkModule();
    const host = module.newKeypair();
    const grant = text.encode("the grant");
    const link = module.makeLink(module.newDeviceKey(), host.public, "h", "c", grant);
    expect(link.hello()).toEqual(link.hello());
    const peer = await ComputerPeer.start(unhex(host.private), "h", "c");
    peer.accept(link);
    expect(new TextDecoder().decode(peer.payload)).toBe("the grant");
  });

  it("refuses a hello built on another prologue", async () => {
    const module = await linkModule();
    const host = module.newKeypair();
    const link = module.makeLink(module.newDeviceKey(), host.public, "host", "conn-1", new Uint8Array());
    const peer = await ComputerPeer.start(unhex(host.private), "host", "conn-2");
    expect(() => peer.accept(link)).toThrow("noise: decrypt error");
  });

  const failures: Array<[string, (link: Link, peer: ComputerPeer) => unknown, string]> = [
    ["a second finish", (link) => link.finish(new Uint8Array(48)), "the handshake is over"],
    ["a stream larger than the payload", (link) => link.open(new Uint8Array(60_001)), "message larger than MAX_PAYLOAD"],
    ["a send larger than the payload", (link) => link.send(link.open(new Uint8Array()), new Uint8Array(60_001)), "message larger than MAX_PAYLOAD"],
    ["a send on no stream", (link) => link.send(9, new Uint8Array(1)), "no such stream"],
    ["a message that does not decrypt", (link) => link.receive(new Uint8Array(40)), "noise: decrypt error"],
    ["a frame of an unknown kind", (link, peer) => link.receive(peer.seal(frame(link.open(new Uint8Array()), 9))), "protocol violation: unknown frame type"],
    ["a short frame", (link, peer) => link.receive(peer.seal(new Uint8Array(3))), "protocol violation: short frame"],
    [
      "a WINDOW of the wrong size",
      (link, peer) => link.receive(peer.seal(frame(link.open(new Uint8Array()), FRAME.window, new Uint8Array(3)))),
      "protocol violation: bad WINDOW frame",
    ],
    [
      "more credit than was used",
      (link, peer) => link.receive(peer.seal(windowFrame(link.open(new Uint8Array()), 1))),
      "protocol violation: WINDOW grants more than was consumed",
    ],
    [
      "a stream the device should number",
      (link, peer) => link.receive(peer.seal(frame(1, FRAME.open))),
      "protocol violation: peer opened a stream id that is not its own",
    ],
  ];
  it.each(failures)("fails %s with the layer's text", async (_name, act, message) => {
    const { link, peer } = await finished();
    expect(() => act(link, peer)).toThrow(new Error(message));
  });

  it("needs the handshake before it receives or sends anything", async () => {
    const { link } = await pair();
    expect(() => link.receive(new Uint8Array(20))).toThrow(new Error("the handshake is not finished"));
    expect(link.open(new Uint8Array())).toBe(1);
    expect(() => link.outgoing()).toThrow(new Error("the handshake is not finished"));
  });

  it("numbers streams 1, then 3, and sends their frames once finished", async () => {
    const { link, peer } = await pair();
    expect(link.open(text.encode('{"kind":"control"}'))).toBe(1);
    peer.accept(link);
    expect(link.open(new Uint8Array())).toBe(3);
    const frames = peer.drain(link);
    expect(frames.map((f) => [f.id, f.kind])).toEqual([
      [1, FRAME.open],
      [3, FRAME.open],
    ]);
    expect(new TextDecoder().decode(frames[0]!.payload)).toBe('{"kind":"control"}');
    expect(link.outgoing()).toBeUndefined();
  });

  it("queues 262,144 bytes without credit, then says false until a WINDOW returns it", async () => {
    const { link, peer } = await finished();
    const id = link.open(new Uint8Array());
    for (let i = 0; i < 4; i++) expect(link.send(id, new Uint8Array(60_000))).toBe(true);
    expect(link.send(id, new Uint8Array(22_144))).toBe(true);
    expect(link.send(id, new Uint8Array(1))).toBe(false);
    expect(
      peer
        .drain(link)
        .filter((f) => f.kind === FRAME.data)
        .map((f) => f.payload.length),
    ).toEqual([60_000, 60_000, 60_000, 60_000, 22_144]);
    expect(link.receive(peer.seal(windowFrame(id, 60_000)))).toEqual({ t: "writable", id });
    expect(link.send(id, new Uint8Array(1))).toBe(true);
    // Credit that was not waited for raises nothing.
    expect(link.receive(peer.seal(windowFrame(id, 1)))).toBeUndefined();
  });

  it("turns the computer's frames into events", async () => {
    const { link, peer } = await finished();
    const id = link.open(new Uint8Array());
    expect(link.receive(peer.seal(frame(2, FRAME.open, text.encode("meta"))))).toEqual({ t: "opened", id: 2, meta: text.encode("meta") });
    expect(link.receive(peer.seal(frame(id, FRAME.data, text.encode("hi"))))).toEqual({ t: "data", id, data: text.encode("hi") });
    expect(link.receive(peer.seal(frame(id, FRAME.reset, text.encode("gone"))))).toEqual({ t: "reset", id, reason: "gone" });
    const other = link.open(new Uint8Array());
    expect(link.receive(peer.seal(frame(other, FRAME.close)))).toEqual({ t: "closed", id: other });
  });

  it("acknowledges consumed bytes with a WINDOW once 8,192 are pending, and closes and resets streams", async () => {
    const { link, peer } = await finished();
    const id = link.open(new Uint8Array());
    peer.drain(link);
    link.receive(peer.seal(frame(id, FRAME.data, new Uint8Array(10_000))));
    link.ack(id, 8_191);
    expect(peer.drain(link)).toEqual([]);
    link.ack(id, 1_809);
    const [window] = peer.drain(link);
    expect(window?.kind).toBe(FRAME.window);
    expect(new DataView(window!.payload.buffer, window!.payload.byteOffset).getUint32(0)).toBe(10_000);
    link.reset(id, "not supported");
    link.close(link.open(new Uint8Array()));
    expect(peer.drain(link).map((f) => [f.kind, new TextDecoder().decode(f.payload)])).toEqual([
      [FRAME.reset, "not supported"],
      [FRAME.open, ""],
      [FRAME.close, ""],
    ]);
  });

  it("is out of use once freed", async () => {
    const { link } = await finished();
    link.free();
    link.free();
    expect(() => link.open(new Uint8Array())).toThrow(new Error("the link is out of use"));
  });

  it("takes a link whose call traps out of use, and the module goes on", async () => {
    const module = await linkModule();
    // A handle far past the end of the module's memory (and far from wrapping round): the first access traps.
    const link = new Link(module, 0x7fff0000);
    expect(() => link.hello()).toThrow(/^the link stopped: /);
    expect(() => link.hello()).toThrow(new Error("the link is out of use"));
    const { link: fresh } = await finished();
    expect(fresh.open(new Uint8Array())).toBe(1);
  });

  it.each([
    ["the device key", "zz", "the device key is not a key"],
    ["the computer's key", "ab".repeat(31), "the computer's key is not a key"],
  ])("refuses %s when it is no key", async (which, bad, message) => {
    const module = await linkModule();
    const good = module.newDeviceKey();
    const [device, computer] = which === "the device key" ? [bad, good] : [good, bad];
    expect(() => module.makeLink(device, computer, "direct", "direct", new Uint8Array())).toThrow(new Error(message));
  });

  it("refuses a grant larger than a first message may carry", async () => {
    const module = await linkModule();
    expect(() => module.makeLink(module.newDeviceKey(), module.newKeypair().public, "d", "d", new Uint8Array(1025))).toThrow(
      new Error("plaintext larger than MAX_PLAINTEXT"),
    );
  });
});

describe("pairing and keys", () => {
  const secret = "00112233445566778899aabbccddeeff";

  it("claims with the secret and a name cut to 64 bytes", async () => {
    const module = await linkModule();
    const claim = module.claim(secret, "n".repeat(70));
    expect(claim.length).toBe(85);
    expect(new TextDecoder().decode(claim.subarray(0, 5))).toBe("pair1");
    expect(claim.subarray(5, 21)).toEqual(unhex(secret));
    // Cut at a character boundary: 21 two-byte characters and no half of the 33rd.
    expect(module.claim(secret, "é".repeat(40)).length).toBe(21 + 64);
    expect(module.claim(secret, "a" + "é".repeat(40)).length).toBe(21 + 63);
    expect(() => module.claim(secret.slice(2), "phone")).toThrow(new Error("the pairing secret is damaged"));
    expect(() => module.claim("zz" + secret.slice(2), "phone")).toThrow(new Error("the pairing secret is damaged"));
  });

  const host = "a".repeat(64);
  const code = (fields: Record<string, string>): string =>
    "corvanel://pair?" +
    Object.entries(fields)
      .map(([k, v]) => `${k}=${v}`)
      .join("&");
  const good = { v: "1", r: "wss%3A%2F%2Frelay.example", h: "host-1", k: host, s: secret, t: "tok" };

  it("reads a pairing code", async () => {
    const module = await linkModule();
    expect(module.parseOffer(`  ${code(good)}\n`)).toEqual({
      relay: "wss://relay.example",
      hostId: "host-1",
      hostKey: host,
      secret,
      dialToken: "tok",
    });
  });

  const damaged: Array<[string, string]> = [
    ["https://pair?v=1", "not a pairing code"],
    [code({ ...good, v: "2" }), "this pairing code needs a newer version of the app"],
    ...(["v", "r", "h", "k", "s", "t"] as const).map((letter): [string, string] => {
      const { [letter]: _gone, ...rest } = good;
      return [code(rest), `the pairing code is incomplete or damaged (${letter})`];
    }),
    [code({ ...good, r: "http%3A%2F%2Frelay" }), "the pairing code is incomplete or damaged (r)"],
    [code({ ...good, k: host.slice(2) }), "the pairing code is incomplete or damaged (k)"],
    [code({ ...good, s: secret + "00" }), "the pairing code is incomplete or damaged (s)"],
  ];
  it.each(damaged)("refuses %s", async (text, message) => {
    const module = await linkModule();
    expect(() => module.parseOffer(text)).toThrow(new Error(message));
  });

  it("makes fresh keys whose halves belong together", async () => {
    const module = await linkModule();
    const pair = module.newKeypair();
    expect(pair.private).toMatch(/^[0-9a-f]{64}$/);
    expect(pair.public).toMatch(/^[0-9a-f]{64}$/);
    expect(module.newDeviceKey()).not.toBe(module.newDeviceKey());
    expect(module.maxPayload()).toBe(60_000);
    // A link to the pair's public half finishes against its private half.
    const link = module.makeLink(module.newDeviceKey(), pair.public, "direct", "direct", new Uint8Array());
    (await ComputerPeer.start(unhex(pair.private))).accept(link);
  });
});

describe("loading", () => {
  // A module of one type section and the given imports, and nothing else.
  function moduleImporting(names: string[]): Uint8Array<ArrayBuffer> {
    const bytes = [0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00];
    bytes.push(0x01, 0x04, 0x01, 0x60, 0x00, 0x00);
    const body: number[] = [names.length];
    for (const name of names) {
      const [module, field] = name.split(".") as [string, string];
      body.push(module.length, ...text.encode(module), field.length, ...text.encode(field), 0x00, 0x00);
    }
    bytes.push(0x02, body.length, ...body);
    return new Uint8Array(bytes);
  }

  it.each([[["env.random_bytes", "env.other"]], [["wasi_snapshot_preview1.random_get"]], [[]]])("refuses a module importing %j", async (names) => {
    const module = await WebAssembly.compile(moduleImporting(names));
    expect(() => checkImports(module)).toThrow(/^the link module asks for imports the page does not give/);
    await expect(LinkModule.load(module)).rejects.toThrow(/asks for imports/);
  });

  it("takes a module whose one import is the random bytes", async () => {
    expect(() => checkImports(new WebAssembly.Module(moduleImporting(["env.random_bytes"])))).not.toThrow();
  });
});
