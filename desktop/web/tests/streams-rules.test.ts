// The stream rules the real daemon does not show: what the page does with
// malformed or odd answers, on the fake computer.
import { describe, expect, it } from "vitest";

import { ComputerClient } from "../src/core/client.js";
import { UPLOAD_LIMIT } from "../src/core/streams.js";
import { FakeComputer, type FakeStream } from "./support/fake-computer.js";

async function client(): Promise<{ computer: FakeComputer; client: ComputerClient }> {
  const { computer, session } = await FakeComputer.start();
  return { computer, client: await ComputerClient.over(session) };
}

const kind = (k: number, body: string): Uint8Array => new Uint8Array([k, ...new TextEncoder().encode(body)]);

async function termStream(computer: FakeComputer): Promise<FakeStream> {
  await computer.until(() => computer.streams.some((s) => (s.meta as { kind?: string }).kind === "term"));
  return computer.streams.find((s) => (s.meta as { kind?: string }).kind === "term")!;
}

describe("terminal streams", () => {
  it.each([
    ["a notice with every field", '{"cols":90,"rows":20,"mine":true}', [90, 20, true]],
    ["a notice without mine", '{"cols":90,"rows":20}', [90, 20, false]],
    ["a notice that is JSON but no object", "null", [0, 0, false]],
  ])("reads %s", async (_name, body, seen) => {
    const { computer, client: c } = await client();
    const sizes: unknown[] = [];
    const term = c.openTerm(
      "t1",
      80,
      24,
      () => {},
      (...size) => sizes.push(size),
    );
    const stream = await termStream(computer);
    stream.send(kind(2, body));
    await computer.until(() => sizes.length === 1);
    expect(sizes[0]).toEqual(seen);
    term.close();
    expect(await term.ended).toBe("closed");
  });

  it("ends with the parse error on a notice that is not JSON, and closes the stream", async () => {
    const { computer, client: c } = await client();
    const term = c.openTerm(
      "t1",
      80,
      24,
      () => {},
      () => {},
    );
    const stream = await termStream(computer);
    stream.send(kind(2, "{not json"));
    await expect(term.ended).rejects.toThrow(SyntaxError);
    await computer.until(() => stream.closedByPage);
  });

  it("closes the stream when the output handler fails", async () => {
    const { computer, client: c } = await client();
    const term = c.openTerm("t1", 80, 24, () => Promise.reject(new Error("the renderer is gone")));
    const stream = await termStream(computer);
    stream.send(kind(1, "output"));
    await expect(term.ended).rejects.toThrow("the renderer is gone");
    await computer.until(() => stream.closedByPage);
  });

  it.each([
    ["a reset with its reason", "gone", "gone"],
    ["a reset without one", "", "closed"],
  ])("ends on %s", async (_name, reason, ended) => {
    const { computer, client: c } = await client();
    const term = c.openTerm("t1", 80, 24, () => {});
    (await termStream(computer)).reset(reason);
    expect(await term.ended).toBe(ended);
  });
});

describe("uploads", () => {
  it("sends 25 MiB as 547 messages and gives the path", async () => {
    const { computer, client: c } = await client();
    computer.on("upload", (_size, stream) => {
      if (stream.bodies.reduce((a, b) => a + b, 0) === UPLOAD_LIMIT) stream.send({ path: "/up/big.bin" });
    });
    expect(await c.upload("big.bin", new Uint8Array(UPLOAD_LIMIT))).toBe("/up/big.bin");
    const stream = computer.streams.find((s) => (s.meta as { kind?: string }).kind === "upload")!;
    expect(stream.meta).toEqual({ kind: "upload", name: "big.bin", size: UPLOAD_LIMIT });
    expect(stream.bodies.length).toBe(547);
    expect(stream.bodies.filter((n) => n === 48_000).length).toBe(546);
    expect(stream.bodies.at(-1)).toBe(6_400);
    await computer.until(() => stream.closedByPage);
  });

  it.each([
    ["an answer that is JSON but no object", (s: FakeStream) => s.send(null), "the computer did not say where the file is"],
    ["an answer without a path", (s: FakeStream) => s.send({ where: "x" }), "the computer did not say where the file is"],
    ["a reset with its reason", (s: FakeStream) => s.reset("no room"), "no room"],
    ["a reset without one", (s: FakeStream) => s.reset(""), "the connection ended"],
    ["a close", (s: FakeStream) => s.close(), "the connection ended"],
  ])("fails on %s", async (_name, answer, message) => {
    const { computer, client: c } = await client();
    computer.on("upload", (_size, stream) => answer(stream));
    await expect(c.upload("small.bin", new Uint8Array(10))).rejects.toThrow(new Error(message));
  });

  it("closes the stream of an upload the caller gives up while it waits for the computer", async () => {
    const { computer, client: c } = await client();
    const stop = new AbortController();
    const sent = c.upload("held.bin", new Uint8Array(10), stop.signal);
    await computer.until(() => computer.streams.some((s) => (s.meta as { kind?: string }).kind === "upload" && s.bodies.length === 1));
    stop.abort();
    await expect(sent).rejects.toThrow(new Error("the connection ended"));
    const stream = computer.streams.find((s) => (s.meta as { kind?: string }).kind === "upload")!;
    await computer.until(() => stream.closedByPage);
    expect(computer.streams.filter((s) => (s.meta as { kind?: string }).kind === "upload")).toHaveLength(1);
    await expect(c.upload("late.bin", new Uint8Array(1), stop.signal)).rejects.toThrow();
    expect(computer.streams.filter((s) => (s.meta as { kind?: string }).kind === "upload")).toHaveLength(1);
  });
});
