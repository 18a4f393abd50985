// A terminal pane's rules: key translation, OSC 52 and the paced writer.
import { describe, expect, it } from "vitest";

import { BUDGET_MS, PacedWriter, ReplayReset, SLICE, type WriterClock } from "../src/desk/paced-writer.js";
import { OSC52_LIMIT, type PaneKey, osc52Text, turnKey } from "../src/desk/term-keys.js";

const key = (k: string, mods: Partial<PaneKey> = {}): PaneKey => ({
  key: k,
  ctrlKey: false,
  shiftKey: false,
  altKey: false,
  metaKey: false,
  isComposing: false,
  ...mods,
});

describe("keys", () => {
  it.each([
    ["Shift+Enter", key("Enter", { shiftKey: true }), false, false, { to: "send", data: "\x1b\r" }],
    ["Ctrl+Shift+Enter", key("Enter", { shiftKey: true, ctrlKey: true }), false, false, { to: "emulator" }],
    ["Ctrl+C without a selection", key("c", { ctrlKey: true }), false, false, { to: "emulator" }],
    ["Ctrl+C with a selection", key("c", { ctrlKey: true }), false, true, { to: "copy" }],
    ["Ctrl+Shift+C", key("C", { ctrlKey: true, shiftKey: true }), false, false, { to: "copy" }],
    ["Ctrl+V", key("v", { ctrlKey: true }), false, false, { to: "page" }],
    ["Ctrl+Alt+V", key("v", { ctrlKey: true, altKey: true }), false, false, { to: "emulator" }],
    ["composing", key("Enter", { shiftKey: true, isComposing: true }), false, false, { to: "emulator" }],
    ["⌘←", key("ArrowLeft", { metaKey: true }), true, false, { to: "send", data: "\x01" }],
    ["⌘→", key("ArrowRight", { metaKey: true }), true, false, { to: "send", data: "\x05" }],
    ["⌘Backspace", key("Backspace", { metaKey: true }), true, false, { to: "send", data: "\x15" }],
    ["⌘A", key("a", { metaKey: true }), true, false, { to: "emulator" }],
    ["⌘K", key("k", { metaKey: true }), true, false, { to: "page" }],
    ["⌘Shift+←", key("ArrowLeft", { metaKey: true, shiftKey: true }), true, false, { to: "page" }],
    ["Ctrl+C on a Mac with a selection", key("c", { ctrlKey: true }), true, true, { to: "emulator" }],
  ])("%s", (_, press, mac, selected, turn) => {
    expect(turnKey(press, mac, selected)).toEqual(turn);
  });
});

describe("OSC 52", () => {
  const base64 = (text: string) => btoa(String.fromCharCode(...new TextEncoder().encode(text)));
  it.each([
    ["c;aGk=", "hi"],
    [`c;${base64("grüße")}`, "grüße"],
    ["c;?", undefined],
    ["c;", undefined],
    ["c;!!notbase64", undefined],
  ])("%s sets %j", (data, text) => {
    expect(osc52Text(data)).toBe(text);
  });

  it("up to 1 MiB is taken, more is not", () => {
    expect(osc52Text(`c;${btoa("a".repeat(OSC52_LIMIT))}`)).toHaveLength(OSC52_LIMIT);
    expect(osc52Text(`c;${btoa("a".repeat(OSC52_LIMIT + 1))}`)).toBeUndefined();
  });
});

describe("the paced writer", () => {
  // A target that holds each write until released, on a clock the test moves.
  function setup() {
    let now = 0;
    const frames: (() => void)[] = [];
    const clock: WriterClock = { now: () => now, nextFrame: (then) => frames.push(then) };
    const writes: { data: Uint8Array; done: () => void }[] = [];
    const writer = new PacedWriter({ write: (data, done) => writes.push({ data, done }) }, clock);
    return { writer, writes, frames, advance: (ms: number) => (now += ms) };
  }

  it("writes one slice at a time and settles only after the last slice's callback", async () => {
    const { writer, writes } = setup();
    let settled = false;
    void writer.write(new Uint8Array(SLICE * 2 + 5)).then(() => (settled = true));
    expect(writes.map((w) => w.data.length)).toEqual([SLICE]);
    writes[0]!.done();
    writes[1]!.done();
    await Promise.resolve();
    expect(settled).toBe(false);
    expect(writes.map((w) => w.data.length)).toEqual([SLICE, SLICE, 5]);
    writes[2]!.done();
    await Promise.resolve();
    expect(settled).toBe(true);
  });

  it("waits for the next frame once 6 ms of a window are spent", () => {
    const { writer, writes, frames, advance } = setup();
    void writer.write(new Uint8Array(SLICE * 3));
    advance(BUDGET_MS);
    writes[0]!.done();
    expect(writes).toHaveLength(1);
    expect(frames).toHaveLength(1);
    advance(10);
    frames[0]!();
    expect(writes).toHaveLength(2);
  });

  it("stop settles what is queued and the slice being written", async () => {
    const { writer } = setup();
    const pending = [writer.write(new Uint8Array(10)), writer.write(new Uint8Array(10))];
    writer.stop();
    await Promise.all(pending);
    await writer.write(new Uint8Array(1));
  });
});

describe("the reset before replayed output", () => {
  it.each([
    ["two replay frames reset before the first only", ["replay", "replay"], [true, false]],
    ["live output then a replay resets before the replay", ["live", "replay", "replay"], [false, true, false]],
    ["a size notice resets the next replay", ["replay", "notice", "replay"], [true, false, true]],
    ["live output alone never resets", ["live", "live"], [false, false]],
  ])("%s", (_, frames, resets) => {
    const rule = new ReplayReset();
    const seen = frames.flatMap((frame) => {
      if (frame === "notice") {
        rule.sizeNotice();
        return [false];
      }
      return [rule.before(frame === "replay")];
    });
    expect(seen).toEqual(resets);
  });
});
