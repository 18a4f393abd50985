// @vitest-environment jsdom
// The page half of the bridge against a fake shell: calls and their
// failures, raw bodies, channels in number order, events, pipes.
import { afterEach, describe, expect, it, vi } from "vitest";

import { Channel, listenWindow, localEndText, nativeCall, openPipe } from "../src/bridge/native.js";
import { FakeBridge, Refusal, channelOf } from "./support/fake-bridge.js";
import { until } from "./support/until.js";

const bytes = (...values: number[]) => new Uint8Array(values);

afterEach(() => vi.restoreAllMocks());

describe("nativeCall", () => {
  it("resolves with the answer and sends channels as their texts", async () => {
    const bridge = new FakeBridge({ remote_open: () => ({ pipe: 3, hostKey: "ab" }) });
    const channel = new Channel(() => {});
    const route = new Channel(() => {});
    await expect(nativeCall("remote_open", { id: "c1", bytes: channel, route })).resolves.toEqual({ pipe: 3, hostKey: "ab" });
    expect(bridge.callsOf("remote_open")).toEqual([{ id: "c1", bytes: `__CHANNEL__:${channel.id}`, route: `__CHANNEL__:${route.id}` }]);
    expect(route.id).toBe(channel.id + 1);
  });

  it.each([
    ["a text", "Corvanel is not running"],
    ["a record", { code: "signed_out", status: 401, message: "no" }],
    ["a kind record", { kind: "busy" }],
  ])("rejects with the error value itself: %s", async (_, value) => {
    new FakeBridge({
      sign_out: () => {
        throw new Refusal(value);
      },
    });
    await expect(nativeCall("sign_out")).rejects.toEqual(value);
  });

  it.each([
    ["a number too large for JSON", () => ({ n: 1n })],
    [
      "a record that holds itself",
      () => {
        const view: Record<string, unknown> = {};
        view.self = view;
        return view;
      },
    ],
  ])("rejects at once a call whose arguments cannot be copied to the shell, sending nothing: %s", async (_, view) => {
    const bridge = new FakeBridge({ save_view: () => null });
    await expect(nativeCall("save_view", { view: view() })).rejects.toBeInstanceOf(TypeError);
    expect(bridge.callsOf("save_view")).toEqual([]);
  });

  it("takes a reply with __err beside other keys as an answer", async () => {
    new FakeBridge({ local_host: () => ({ __err: "x", running: true }) });
    await expect(nativeCall("local_host")).resolves.toEqual({ __err: "x", running: true });
  });

  it("sends local_send's bytes as a raw body with the pipe header", async () => {
    const bridge = new FakeBridge({ local_send: () => null });
    await nativeCall("local_send", bytes(1, 2, 0, 255), { pipe: 12 });
    expect(bridge.posted).toEqual([{ cmd: "local_send", headers: { pipe: "12" }, body: bytes(1, 2, 0, 255) }]);
    bridge.answers.local_send = () => {
      throw new Refusal("the connection is closed");
    };
    await expect(nativeCall("local_send", bytes(1), { pipe: 12 })).rejects.toBe("the connection is closed");
  });
});

describe("channels", () => {
  it("deliver in number order, decode bytes and JSON, and end after the announced last", async () => {
    const bridge = new FakeBridge();
    const got: unknown[] = [];
    const channel = new Channel((message) => got.push(message));
    let ended = false;
    channel.onEnd = () => (ended = true);
    bridge.deliver(channel.id, 2, "json", '{"direct":true}');
    bridge.deliver(channel.id, 4, "end");
    bridge.deliverBytes(channel.id, 1, bytes(7, 8));
    expect(got).toEqual([]);
    bridge.deliver(channel.id, 0, "bytes", "");
    expect(got).toEqual([bytes(), bytes(7, 8), { direct: true }]);
    expect(ended).toBe(false);
    bridge.deliver(channel.id, 3, "json", "5");
    bridge.deliver(channel.id, 3, "json", "6"); // a repeat is not delivered again
    expect(got).toEqual([bytes(), bytes(7, 8), { direct: true }, 5]);
    expect(ended).toBe(true);
    bridge.deliver(channel.id, 5, "json", "9"); // unregistered
    expect(got).toHaveLength(4);
  });

  it("go on after a handler throws", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const bridge = new FakeBridge();
    const got: unknown[] = [];
    const channel = new Channel((message) => {
      got.push(message);
      if (message === 1) throw new Error("handler");
    });
    bridge.deliver(channel.id, 0, "json", "1");
    bridge.deliver(channel.id, 1, "json", "2");
    expect(got).toEqual([1, 2]);
  });
});

describe("listenWindow", () => {
  it("hands each payload to the event's listeners until they unsubscribe", () => {
    const bridge = new FakeBridge();
    const got: unknown[] = [];
    const stop = listenWindow("update", (payload) => got.push(payload));
    listenWindow("go", (payload) => got.push(`go ${String(payload)}`));
    bridge.event("update", { state: { is: "Idle" }, version: "0.1.4" });
    bridge.event("go", "t1");
    bridge.event("menu", "settings");
    stop();
    bridge.event("update", { state: { is: "Checking" }, version: "0.1.4" });
    expect(got).toEqual([{ state: { is: "Idle" }, version: "0.1.4" }, "go t1"]);
  });
});

describe("openPipe", () => {
  it("delivers bytes that came before local_open answered, in order, then ends on an empty message", async () => {
    let answer: (pipe: number) => void = () => {};
    const bridge = new FakeBridge({ local_open: () => new Promise<number>((resolve) => (answer = resolve)), local_close: () => null });
    const opening = openPipe(localEndText, (channel) => nativeCall("local_open", { bytes: channel }));
    await until(() => bridge.callsOf("local_open").length === 1);
    const channel = channelOf(bridge.callsOf("local_open")[0]!["bytes"]);
    bridge.deliverBytes(channel, 1, bytes(2));
    bridge.deliverBytes(channel, 0, bytes(1));
    answer(5);
    const pipe = await opening;
    expect(pipe.id).toBe(5);
    const got: number[][] = [];
    const ends: string[] = [];
    pipe.onBytes = (b) => got.push([...b]);
    pipe.onEnd = (why) => ends.push(why);
    bridge.deliverBytes(channel, 2, bytes(3, 4));
    await until(() => got.length === 3);
    expect(got).toEqual([[1], [2], [3, 4]]);
    bridge.deliverBytes(channel, 3, bytes());
    bridge.deliverBytes(channel, 4, bytes(9));
    expect(ends).toEqual([localEndText]);
    expect(got).toHaveLength(3);
  });

  it("writes through local_send and closes with local_close, ignoring its answer", async () => {
    const bridge = new FakeBridge({
      local_open: () => 8,
      local_send: () => null,
      local_close: () => {
        throw new Refusal("gone");
      },
    });
    const pipe = await openPipe(localEndText, (channel) => nativeCall("local_open", { bytes: channel }));
    await pipe.write(bytes(1, 2, 3));
    expect(bridge.posted).toEqual([{ cmd: "local_send", headers: { pipe: "8" }, body: bytes(1, 2, 3) }]);
    pipe.close();
    await until(() => bridge.callsOf("local_close").length === 1);
    expect(bridge.callsOf("local_close")).toEqual([{ id: 8 }]);
  });

  it("rejects with local_open's failure", async () => {
    new FakeBridge({
      local_open: () => {
        throw new Refusal("Corvanel is not running");
      },
    });
    await expect(openPipe(localEndText, (channel) => nativeCall("local_open", { bytes: channel }))).rejects.toBe("Corvanel is not running");
  });
});
