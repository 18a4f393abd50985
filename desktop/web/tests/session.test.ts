// Carriers and the session link: pipe framing, the end of a session, parked
// sends, and a real handshake with the daemon over its attach.sock.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { KEEP_ALIVE_EVERY_MS, MAX_PIPE_FRAME, type NativePipe, PipeCarrier, SILENCE_LIMIT_MS, SocketCarrier } from "../src/core/carriers.js";
import { Link } from "../src/core/link.js";
import { LinkSession, loadLink } from "../src/core/session.js";
import { Daemon } from "./support/daemon.js";
import { FakeComputer } from "./support/fake-computer.js";
import { UnixPipe } from "./support/unix-pipe.js";

class FakePipe implements NativePipe {
  onBytes: ((bytes: Uint8Array) => void) | undefined;
  onEnd: ((reason: string) => void) | undefined;
  written: Uint8Array[] = [];
  closed = false;
  write(bytes: Uint8Array): Promise<void> {
    this.written.push(bytes);
    return Promise.resolve();
  }
  close(): void {
    this.closed = true;
  }
}

function framed(...messages: number[]): Uint8Array {
  const parts: number[] = [];
  messages.forEach((length, i) => {
    parts.push(length >>> 24, (length >>> 16) & 0xff, (length >>> 8) & 0xff, length & 0xff);
    for (let j = 0; j < length; j++) parts.push(i + 1);
  });
  return new Uint8Array(parts);
}

describe("pipe framing", () => {
  const cases: Array<[string, Uint8Array[], number[], string | undefined]> = [
    ["one frame split over chunks", [framed(5).subarray(0, 2), framed(5).subarray(2, 7), framed(5).subarray(7)], [5], undefined],
    ["several frames in one chunk", [framed(3, 0, 4)], [3, 4], undefined],
    ["a frame of the largest size", [framed(MAX_PIPE_FRAME)], [MAX_PIPE_FRAME], undefined],
    ["a frame one byte larger", [framed(MAX_PIPE_FRAME + 1)], [], "a message is too long"],
  ];
  it.each(cases)("%s", (_name, chunks, lengths, why) => {
    const pipe = new FakePipe();
    const carrier = new PipeCarrier(pipe);
    const got: number[] = [];
    carrier.onMessage = (message) => got.push(message.length);
    for (const chunk of chunks) pipe.onBytes!(chunk);
    expect(got).toEqual(lengths);
    expect(carrier.why).toBe(why);
    expect(pipe.closed).toBe(why !== undefined);
  });

  it("joins what was sent during a write into the next one", async () => {
    const pipe = new FakePipe();
    const carrier = new PipeCarrier(pipe);
    carrier.send(new Uint8Array([1]));
    carrier.send(new Uint8Array([2, 3]));
    carrier.send(new Uint8Array([4]));
    await Promise.resolve();
    await Promise.resolve();
    expect(pipe.written.map((w) => Array.from(w))).toEqual([
      [0, 0, 0, 1, 1],
      [0, 0, 0, 2, 2, 3, 0, 0, 0, 1, 4],
    ]);
  });

  it("keeps messages for a reader set later and tells a late close handler why", () => {
    const pipe = new FakePipe();
    const carrier = new PipeCarrier(pipe);
    pipe.onBytes!(framed(1, 2));
    pipe.onEnd!("gone");
    const got: number[] = [];
    carrier.onMessage = (message) => got.push(message.length);
    let why = "";
    carrier.onClose = (reason) => (why = reason);
    expect(got).toEqual([1, 2]);
    expect(why).toBe("gone");
  });
});

// Just what the carrier touches of a browser WebSocket.
class FakeSocket {
  static readonly OPEN = 1;
  readyState = FakeSocket.OPEN;
  binaryType = "blob";
  sent: Uint8Array[] = [];
  closed = false;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onclose: (() => void) | null = null;
  onerror: (() => void) | null = null;
  send(bytes: Uint8Array): void {
    this.sent.push(bytes);
  }
  close(): void {
    this.closed = true;
  }
  receive(length: number): void {
    this.onmessage?.({ data: new ArrayBuffer(length) });
  }
}

describe("a relay socket's keep-alive", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  const carry = () => {
    const socket = new FakeSocket();
    const carrier = new SocketCarrier(socket as unknown as WebSocket);
    const ends: string[] = [];
    carrier.onClose = (why) => ends.push(why);
    return { socket, carrier, ends };
  };

  it("sends an empty message every 20 s while the socket is open, and none after close", () => {
    const { socket, carrier } = carry();
    vi.advanceTimersByTime(KEEP_ALIVE_EVERY_MS * 3);
    expect(socket.sent.map((m) => m.length)).toEqual([0, 0, 0]);
    carrier.close();
    vi.advanceTimersByTime(KEEP_ALIVE_EVERY_MS * 3);
    expect(socket.sent).toHaveLength(3);
  });

  it("ends with connection lost once a computer that kept alive falls silent past the limit", () => {
    const { socket, ends } = carry();
    socket.receive(0);
    vi.advanceTimersByTime(SILENCE_LIMIT_MS);
    expect(ends).toEqual([]);
    vi.advanceTimersByTime(KEEP_ALIVE_EVERY_MS);
    expect(ends).toEqual(["connection lost"]);
    expect(socket.closed).toBe(true);
  });

  it("keeps a silent computer that never kept alive itself, and any message counts as heard", () => {
    const quiet = carry();
    vi.advanceTimersByTime(SILENCE_LIMIT_MS * 5);
    expect(quiet.ends).toEqual([]);
    const talking = carry();
    talking.socket.receive(0);
    for (let i = 0; i < 10; i++) {
      vi.advanceTimersByTime(KEEP_ALIVE_EVERY_MS);
      talking.socket.receive(12);
    }
    expect(talking.ends).toEqual([]);
  });
});

it("ends the session when its link traps, and the caller hears connection lost", async () => {
  // A handle far past the module's memory, and far from wrapping round: the first access traps.
  const session = new LinkSession(new PipeCarrier(new FakePipe()), new Link(await loadLink(), 0x7fff0000));
  let lost = "";
  session.onLost = (reason) => (lost = reason);
  expect(() => session.open({ kind: "control" })).toThrow(new Error("connection lost"));
  expect(session.over).toBe(true);
  expect(lost).toMatch(/^Error: the link stopped: /);
});

describe("a session with the real daemon", () => {
  let daemon: Daemon;
  beforeAll(async () => {
    daemon = await Daemon.start();
  });
  afterAll(async () => {
    await daemon?.stop();
  });

  const dial = async (): Promise<LinkSession> => LinkSession.dialLocal(new PipeCarrier(await UnixPipe.open(daemon.attachSocket)), daemon.publicKey);

  it("answers list on a control stream", async () => {
    const session = await dial();
    const stream = session.open({ kind: "control" });
    await stream.send('{"id":1,"op":"list"}');
    let reply: { re?: number; ok?: boolean } = {};
    while (reply.re !== 1) {
      const item = await stream.recv();
      if (item?.t !== "data") throw new Error(`no answer: ${JSON.stringify(item)}`);
      stream.ack(item.data.length);
      reply = JSON.parse(new TextDecoder().decode(item.data));
    }
    expect(reply.ok).toBe(true);
    session.close();
  });

  it("resets every stream with closed when it is closed, and opens nothing after", async () => {
    const session = await dial();
    let lost = "";
    session.onLost = (reason) => (lost = reason);
    const streams = [session.open({ kind: "control" }), session.open({ kind: "control" })];
    session.close();
    for (const stream of streams) {
      expect(await stream.recv()).toEqual({ t: "reset", reason: "closed" });
      expect(await stream.recv()).toBeUndefined();
      await expect(stream.send("x")).rejects.toThrow("stream closed");
    }
    expect(lost).toBe("closed");
    expect(() => session.open({ kind: "control" })).toThrow("connection lost");
  });

  it("closes its pipe when the host key is refused before the handshake", async () => {
    const carrier = new PipeCarrier(await UnixPipe.open(daemon.attachSocket));
    const closed = vi.spyOn(carrier, "close");
    await expect(LinkSession.dialLocal(carrier, "not a key")).rejects.toThrow();
    expect(closed).toHaveBeenCalled();
  });

  it("is refused with the pipe's text when the key is another computer's", async () => {
    const carrier = new PipeCarrier(await UnixPipe.open(daemon.attachSocket));
    const other = "1".repeat(64);
    await expect(LinkSession.dialLocal(carrier, other)).rejects.toMatchObject({
      message: "Corvanel on this computer did not answer.",
      rejected: true,
    });
  });
});

describe("streams the computer opens", () => {
  it("are reset with not supported, and the session goes on", async () => {
    const { computer, session } = await FakeComputer.start();
    const theirs = computer.open(2, { kind: "control" });
    await computer.until(() => theirs.resetBy !== undefined);
    expect(theirs.resetBy).toBe("not supported");
    expect(session.over).toBe(false);
    session.close();
  });
});
