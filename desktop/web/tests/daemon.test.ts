// The link against the real daemon: a handshake over attach.sock with a
// fresh device key, then a control stream and the daemon's terminal list.
import { afterAll, beforeAll, expect, it } from "vitest";

import type { Link } from "../src/core/link.js";
import { linkModule } from "./support/build.js";
import { Daemon } from "./support/daemon.js";
import { FramedSocket } from "./support/framed-socket.js";

let daemon: Daemon;

beforeAll(async () => {
  daemon = await Daemon.start();
});

afterAll(async () => {
  await daemon?.stop();
});

function flush(link: Link, socket: FramedSocket): void {
  for (let message = link.outgoing(); message; message = link.outgoing()) socket.send(message);
}

it("shakes hands over attach.sock and gets the answer to list", async () => {
  const module = await linkModule();
  const link = module.makeLink(module.newDeviceKey(), daemon.publicKey, "direct", "direct", new Uint8Array());
  const socket = await FramedSocket.connect(daemon.attachSocket);
  try {
    socket.send(link.hello());
    const answer = await socket.next();
    expect(answer).toBeDefined();
    link.finish(answer!);

    const id = link.open(new TextEncoder().encode('{"kind":"control"}'));
    expect(link.send(id, new TextEncoder().encode('{"id":1,"op":"list"}'))).toBe(true);
    flush(link, socket);

    for (;;) {
      const message = await socket.next();
      expect(message, "the daemon ended the connection").toBeDefined();
      const event = link.receive(message!);
      flush(link, socket);
      if (event?.t !== "data" || event.id !== id) continue;
      link.ack(id, event.data.length);
      const reply = JSON.parse(new TextDecoder().decode(event.data)) as { re?: number; ok?: boolean; data?: unknown };
      if (reply.re !== 1) continue;
      expect(reply.ok).toBe(true);
      expect(reply.data).toBeDefined();
      break;
    }
  } finally {
    socket.close();
    link.free();
  }
});

it("is refused by a daemon whose key it does not have", async () => {
  const module = await linkModule();
  const link = module.makeLink(module.newDeviceKey(), module.newKeypair().public, "direct", "direct", new Uint8Array());
  const socket = await FramedSocket.connect(daemon.attachSocket);
  try {
    socket.send(link.hello());
    expect(await socket.next()).toBeUndefined();
  } finally {
    socket.close();
    link.free();
  }
});
