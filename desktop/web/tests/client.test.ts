// The computer client against the real daemon over its attach.sock pipe:
// the greeting, the list, the watch following a terminal from create to
// kill, the status feed, and requests at the edges of their sizes.
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";

import { PipeCarrier } from "../src/core/carriers.js";
import { ComputerClient } from "../src/core/client.js";
import { controlRequest, requestText } from "../src/core/control.js";
import { LinkSession, LinkStream } from "../src/core/session.js";
import { Daemon } from "./support/daemon.js";
import { UnixPipe } from "./support/unix-pipe.js";

let daemon: Daemon;
beforeAll(async () => {
  daemon = await Daemon.start();
});
afterAll(async () => {
  await daemon?.stop();
});
afterEach(() => {
  vi.restoreAllMocks();
});

const dial = async (): Promise<LinkSession> => LinkSession.dialLocal(new PipeCarrier(await UnixPipe.open(daemon.attachSocket)), daemon.publicKey);
const connect = async (): Promise<ComputerClient> => ComputerClient.connectLocal(new PipeCarrier(await UnixPipe.open(daemon.attachSocket)), daemon.publicKey);

/** Lists the watch gave, and a wait for one that matches. */
function recorder(): {
  lists: Array<{ ids: string[]; complete: boolean }>;
  handler: (rows: Array<{ id: string }>, complete: boolean) => void;
  until: (match: (ids: string[], complete: boolean) => boolean) => Promise<void>;
} {
  const lists: Array<{ ids: string[]; complete: boolean }> = [];
  let waiters: Array<() => void> = [];
  return {
    lists,
    handler: (rows, complete) => {
      lists.push({ ids: rows.map((r) => r.id), complete });
      const now = waiters;
      waiters = [];
      for (const check of now) check();
    },
    until: (match) =>
      new Promise((resolve) => {
        const check = (): void => {
          const last = lists.at(-1);
          if (last && match(last.ids, last.complete)) resolve();
          else waiters.push(check);
        };
        check();
      }),
  };
}

describe("the client with the real daemon", () => {
  it("greets over the pipe and answers list, ping and the status", async () => {
    const client = await connect();
    expect(client.hostName).not.toBe("");
    expect(client.agents).toContain("shell");
    expect(client).toMatchObject({ readOnly: false, teamRole: undefined, supportsQueue: true, relays: [], prefix: "" });
    expect(await client.list()).toEqual([]);
    expect(await client.ping()).toBeGreaterThanOrEqual(0);
    const status = await client.local(() => {});
    expect(status).toMatchObject({ relay: { configured: false }, awake: expect.stringMatching(/^(off|working|plugged)$/) });
    expect(status === "old" ? "" : status.version).toMatch(/^\d+\.\d+/);
    client.close();
  });

  it("follows a terminal made with create and ended with kill", async () => {
    const client = await connect();
    let lost = "";
    client.onLost((reason) => (lost = reason));
    const watch = recorder();
    client.watch(watch.handler);
    await watch.until(() => true);
    expect(watch.lists[0]).toEqual({ ids: [], complete: false });

    const id = await client.create("shell", daemon.root, 80, 24);
    await watch.until((ids, complete) => complete && ids.includes(id));
    const row = (await client.list()).find((r) => r.id === id);
    expect(row).toMatchObject({ agent: "shell", folder: daemon.root, running: true, dead: false });

    await client.kill(id);
    await watch.until((ids, complete) => complete && !ids.includes(id));
    expect(lost).toBe("");
    client.close();
    expect(lost).toBe("closed");
  });

  it("passes the daemon's own error text on unchanged", async () => {
    const client = await connect();
    await expect(client.rename("t-none", "x")).rejects.toThrow(/^no such terminal/);
    client.close();
  });

  // A hello padded to the size: the daemon answers it whatever its text.
  const padded = (bytes: number): { text: string } => {
    const overhead = requestText("hello", { text: "" }).length;
    return { text: "x".repeat(bytes - overhead) };
  };
  const slices = Array.from({ length: 14 }, () => 4_097).concat(60_001 - 14 * 4_096);
  const sizes: Array<[string, number, boolean, number[], string | undefined]> = [
    ["60,000 bytes go whole even before the greeting said long", 60_000, false, [60_000], undefined],
    ["60,001 bytes are refused before the greeting said long", 60_001, false, [], "Update Corvanel on the computer to send a message this long."],
    ["60,001 bytes go as 15 slices, 14 of them prefixed, once it did", 60_001, true, slices, undefined],
    ["4,194,305 bytes are refused before anything is sent", 4_194_305, true, [], "The encoded request exceeds 4 MiB. Send a file or split the message."],
  ];
  it.each(sizes)("%s", async (_name, bytes, greeted, sent, error) => {
    const session = await dial();
    if (greeted) await controlRequest(session, "hello", {});
    const send = vi.spyOn(LinkStream.prototype, "send");
    const asked = controlRequest(session, "hello", padded(bytes));
    if (error) await expect(asked).rejects.toThrow(new Error(error));
    else expect(await asked).toMatchObject({ long: true });
    const messages = send.mock.calls.map(([data]) => data as Uint8Array);
    expect(messages.map((m) => m.length)).toEqual(sent);
    expect(messages.filter((m) => m[0] === 1).length).toBe(sent.length > 1 ? sent.length - 1 : 0);
    session.close();
  });
});
