import { describe, expect, it } from "vitest";

import { type Clock, PacedWriter, WRITE_BUDGET_MS } from "../src/browser/paced-writer.js";

/** A clock where each write takes as many ms as its first byte says, and frames run when told. */
function fixture() {
  let now = 0;
  let frames: (() => void)[] = [];
  const written: number[] = [];
  const clock: Clock = {
    now: () => now,
    nextFrame: (run) => frames.push(run),
    cancelFrame: (id) => {
      frames[id - 1] = () => {};
    },
  };
  const writer = new PacedWriter((bytes) => {
    written.push(bytes[0]!);
    now += bytes[0]!;
  }, clock);
  const frame = (): void => {
    const due = frames;
    frames = [];
    for (const run of due) run();
  };
  return { writer, written, frame, pending: () => frames.length };
}

const costing = (ms: number): Uint8Array => Uint8Array.of(ms);

describe("PacedWriter", () => {
  it("writes each output at once while the frame's writing stays under the budget", () => {
    const { writer, written } = fixture();
    for (const ms of [1, 2, WRITE_BUDGET_MS - 4]) writer.write(costing(ms));
    expect(written).toEqual([1, 2, WRITE_BUDGET_MS - 4]);
  });

  it("holds output past the budget for the next frames, in order, each writing what its budget has left", () => {
    const { writer, written, frame, pending } = fixture();
    writer.write(costing(10));
    writer.write(costing(WRITE_BUDGET_MS - 5));
    for (const ms of [5, 10, 10, 10]) writer.write(costing(ms));
    expect(written).toEqual([10, WRITE_BUDGET_MS - 5]);
    // This frame's budget went on the writes before it.
    frame();
    expect(written).toHaveLength(2);
    frame();
    expect(written).toEqual([10, WRITE_BUDGET_MS - 5, 5, 10, 10]);
    // Output coming while some waits goes behind it.
    writer.write(costing(1));
    expect(written).toHaveLength(5);
    frame();
    expect(written.slice(5)).toEqual([10, 1]);
    frame();
    expect(pending()).toBe(0);
    // With nothing waiting and a frame gone by, output goes at once again.
    writer.write(costing(2));
    expect(written.at(-1)).toBe(2);
  });

  it("writes nothing more once closed", () => {
    const { writer, written, frame } = fixture();
    writer.write(costing(WRITE_BUDGET_MS));
    writer.write(costing(3));
    writer.close();
    frame();
    expect(written).toEqual([WRITE_BUDGET_MS]);
  });
});
