// @vitest-environment jsdom
// The message queue: only the latest request's answer counts (a stale list
// is ignored), an empty answer leaves the state, a move during a change does
// nothing, the locked first item, an edit after another device's change is
// refused with queue.changed, the 1600/6000 ms refresh, and a retried add
// keeping its id.
import { act } from "react";
import { describe, expect, it, vi } from "vitest";

import { type Queue, QueuePanel, type QueueRequests, useQueue } from "../src/queue/queue-panel.js";
import { type QueueState, initialQueue, isLocked, readQueue, reduceQueue } from "../src/queue/queue-state.js";
import { rootPerTest } from "./support/react-root.js";

const listed = (revision: string, ids: string[], more: Record<string, unknown> = {}) =>
  JSON.stringify({ revision, items: ids.map((id) => ({ id, text: `text ${id}`, paths: "" })), paused: "", sending: false, ...more });

describe("the queue's state", () => {
  const sent = (state: QueueState, seq: number, action: "list" | "up" = "list") => reduceQueue(state, { t: "sent", seq, action });

  it("a list answer that comes after a change was sent counts for nothing", () => {
    let state = sent(initialQueue, 1);
    state = sent(state, 2, "up");
    expect(state.waiting).toBe(true);
    const stale = reduceQueue(state, { t: "answer", seq: 1, action: "list", body: listed("r1", ["a"]) });
    expect(stale).toBe(state);
    const moved = reduceQueue(state, { t: "answer", seq: 2, action: "up", body: listed("r2", ["b", "a"]) });
    expect(moved.items.map((item) => item.id)).toEqual(["b", "a"]);
    expect([moved.revision, moved.waiting]).toEqual(["r2", false]);
  });

  it.each([
    ["an empty answer", "", undefined],
    ["null", "null", undefined],
    ["an empty object", "{}", undefined],
    ["no items", '{"revision":"r9"}', "Invalid queue"],
    ["items not a list", '{"items":{}}', "Invalid queue"],
  ])("%s to list", (_, body, error) => {
    const before = reduceQueue(sent(initialQueue, 1), { t: "answer", seq: 1, action: "list", body: listed("r1", ["a"]) });
    const after = reduceQueue(sent(before, 2), { t: "answer", seq: 2, action: "list", body });
    expect(after.items).toEqual(before.items);
    expect(after.revision).toBe("r1");
    expect(after.error).toBe(error ?? "");
  });

  it("a failure shows only when it is the latest request's; a change clears the error, a list keeps it", () => {
    let state = reduceQueue(sent(initialQueue, 1, "up"), { t: "failed", seq: 1, error: "the queue changed" });
    expect([state.error, state.waiting]).toEqual(["the queue changed", false]);
    expect(reduceQueue(sent(state, 2), { t: "failed", seq: 1, error: "old" }).error).toBe("the queue changed");
    state = reduceQueue(sent(state, 2), { t: "answer", seq: 2, action: "list", body: listed("r1", ["a"]) });
    expect(state.error).toBe("the queue changed");
    expect(sent(state, 3, "up").error).toBe("");
  });

  it.each([
    [{ sending: true, paused: "" }, 0, true],
    [{ sending: false, paused: "unsure" }, 0, true],
    [{ sending: false, paused: "manual" }, 0, false],
    [{ sending: true, paused: "" }, 1, false],
  ])("%j item %i locked: %s", (state, index, locked) => {
    expect(isLocked(state, index)).toBe(locked);
  });

  it("reads paths given as a list or as text", () => {
    expect(readQueue('{"items":[{"id":"a","text":"t","paths":["/x","/y"]},{"id":"b","paths":"/z"}]}')?.items).toEqual([
      { id: "a", text: "t", paths: "/x /y" },
      { id: "b", text: "", paths: "/z" },
    ]);
  });
});

// The panel in jsdom on fake timers, with a computer whose answers the test holds.
const mount = rootPerTest({ fakeTimers: { now: 1_000_000 } });

interface Asked {
  action: string;
  once: string;
  text: string;
  paths: string;
  revision: string;
  answer(body: string): void;
  fail(message: string): void;
}

function fakeComputer() {
  const asked: Asked[] = [];
  const client: QueueRequests = {
    supportsQueue: true,
    queue: (_term, action, once = "", text = "", paths = "", revision = "") =>
      new Promise<string>((resolve, reject) =>
        asked.push({ action, once, text, paths, revision, answer: resolve, fail: (message) => reject(new Error(message)) }),
      ),
  };
  return { client, asked, of: (action: string) => asked.filter((request) => request.action === action) };
}

let queue: Queue;
function Pane({ client }: { client: QueueRequests }) {
  queue = useQueue({ term: "t1", client, live: true });
  return <QueuePanel queue={queue} busy canSend={false} sendDirect={() => {}} />;
}

const wait = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const settle = () => act(async () => {});
const button = (label: string, item?: string) =>
  Array.from(mount.root.querySelectorAll<HTMLButtonElement>(item ? `[data-item="${item}"] button` : "button")).find((found) => found.textContent === label);

describe("the queue panel", () => {
  it("lists at once, then 6 s after an empty answer and 1.6 s after one with items", async () => {
    const computer = fakeComputer();
    await act(async () => mount.react.render(<Pane client={computer.client} />));
    expect(computer.of("list")).toHaveLength(1);
    computer.asked[0]!.answer(listed("r0", []));
    await wait(5_999);
    expect(computer.of("list")).toHaveLength(1);
    await wait(1);
    expect(computer.of("list")).toHaveLength(2);
    computer.asked[1]!.answer(listed("r1", ["a", "b"]));
    await wait(1_600);
    expect(computer.of("list")).toHaveLength(3);
    expect(mount.root.querySelector(".queue-toggle")?.textContent).toBe("▾ Queued · 2");
  });

  it("a move while another change is under way sends nothing; the stale list answer is ignored", async () => {
    const computer = fakeComputer();
    await act(async () => mount.react.render(<Pane client={computer.client} />));
    computer.asked[0]!.answer(listed("r1", ["a", "b", "c"]));
    await settle();
    await wait(1_600);
    const list = computer.asked[1]!;
    await act(async () => button("Move down", "a")!.click());
    expect(computer.of("down")).toEqual([expect.objectContaining({ once: "a", revision: "r1" })]);
    expect(button("Move up", "c")!.disabled).toBe(true);
    await act(async () => void queue.request("up", "c"));
    expect(computer.of("up")).toHaveLength(0);
    list.answer(listed("r1", ["a", "b", "c"]));
    computer.of("down")[0]!.answer(listed("r2", ["b", "a", "c"]));
    await settle();
    expect(Array.from(mount.root.querySelectorAll("[data-item]"), (item) => item.getAttribute("data-item"))).toEqual(["b", "a", "c"]);
  });

  it("the locked first item while unsure offers only Dismiss, and no pause or resume shows", async () => {
    const computer = fakeComputer();
    await act(async () => mount.react.render(<Pane client={computer.client} />));
    computer.asked[0]!.answer(listed("r1", ["a", "b"], { paused: "unsure" }));
    await settle();
    expect(Array.from(mount.root.querySelectorAll('[data-item="a"] button'), (found) => found.textContent)).toEqual(["Dismiss"]);
    expect(Array.from(mount.root.querySelectorAll('[data-item="b"] button'), (found) => found.textContent)).toEqual(["Move up", "Move down", "Edit", "Remove"]);
    expect(button("Move up", "b")!.disabled).toBe(true);
    expect(button("Pause") ?? button("Resume")).toBeUndefined();
    expect(mount.root.querySelector(".queue-note")?.textContent).toContain("may not have reached the agent");
  });

  it("an edit after another device changed the queue is refused here with queue.changed", async () => {
    const computer = fakeComputer();
    await act(async () => mount.react.render(<Pane client={computer.client} />));
    computer.asked[0]!.answer(listed("r1", ["a", "b"]));
    await settle();
    await act(async () => button("Edit", "b")!.click());
    expect(mount.root.querySelector("textarea")?.value).toBe("text b");
    expect(button("Save")!.disabled).toBe(false);
    await wait(1_600);
    computer.asked[1]!.answer(listed("r2", ["a", "b"]));
    await settle();
    expect(mount.root.querySelector(".queue-alert")?.textContent).toBe("The queue changed. Copy your text and reopen the message.");
    expect(button("Save")!.disabled).toBe(true);
    expect(computer.of("edit")).toHaveLength(0);
  });

  it("a retried add keeps the failed one's id; another message gets a new one", async () => {
    const computer = fakeComputer();
    await act(async () => mount.react.render(<Pane client={computer.client} />));
    computer.asked[0]!.answer(listed("r1", []));
    await settle();
    // Each add, and the computer's answer to it, inside act: the panel draws them.
    const add = async (draft: string, paths: string[], end: (asked: Asked) => void) => {
      let done: Promise<unknown> = Promise.resolve();
      await act(async () => {
        done = queue.add(undefined, draft, paths).catch((error: unknown) => error);
        end(computer.of("add").at(-1)!);
        await done;
      });
      return done;
    };
    expect(await add("fix it", ["/tmp/a.png"], (asked) => asked.fail("the queue is full"))).toEqual(new Error("the queue is full"));
    expect(mount.root.querySelector(".queue-error")?.textContent).toContain("the queue is full");
    await add("fix it", ["/tmp/a.png"], (asked) => asked.answer(listed("r2", ["x"])));
    await add("something else", [], (asked) => asked.answer(listed("r3", ["x", "y"])));
    const [a, b, c] = computer.of("add");
    expect(b!.once).toBe(a!.once);
    expect(c!.once).not.toBe(a!.once);
    expect(a!.paths).toBe('["/tmp/a.png"]');
    expect(queue.state.error).toBe("");
  });
});
