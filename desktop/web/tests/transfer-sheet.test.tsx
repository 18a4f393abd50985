// @vitest-environment jsdom
// The fork and hand-off sheet against a stand-in chat stream: while the
// agent works it says to wait and nothing can be chosen, and the turn's end
// makes it usable without reopening; a fork sends the last message as its
// anchor and opens the new terminal; a hand-off starts a terminal of the
// other agent at 100×30 with the edited excerpt as its saved draft; an
// error leaves the buttons usable.
import { act } from "react";
import { beforeEach, expect, it, vi } from "vitest";

import { type ChatMessage, readChatMessage } from "../src/core/records.js";
import type { ChatHandle } from "../src/core/streams.js";
import { TransferSheet, type TransferRequests } from "../src/transfer/transfer-sheet.js";
import { rootPerTest } from "./support/react-root.js";
import { chatRow } from "./support/chat-row.js";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const mount = rootPerTest({ fakeTimers: true });
beforeEach(() => {
  localStorage.clear();
});

const row = chatRow({ name: "api", state: "working", chat: "claude" });

function fake(fail = false) {
  const feeds: Array<(m: ChatMessage) => void> = [];
  const calls: unknown[][] = [];
  const client: TransferRequests = {
    agents: ["claude"],
    // The computer's own answer names the agents it found after its hello.
    agentsNow: async () => ["claude", "codex", "bash"],
    readOnly: false,
    chat(_term, onMessage) {
      feeds.push(onMessage);
      return { ended: new Promise(() => {}), close() {}, more: () => Promise.resolve(), search: () => Promise.resolve() } as unknown as ChatHandle;
    },
    fork: async (...args) => {
      calls.push(["fork", ...args]);
      if (fail) throw new Error("the agent has no such message");
      return "t-fork";
    },
    create: async (...args) => {
      calls.push(["create", ...args]);
      return "t-new";
    },
  };
  return { client, feeds, calls };
}

const page = (over: Record<string, unknown>) => readChatMessage({ agent: "claude", ...over });
const items = [
  { id: "u1", kind: "user", text: "make the tests pass" },
  { id: "a1", kind: "agent", text: "They pass now." },
];
const button = (label: string) => Array.from(mount.root.querySelectorAll("button")).find((b) => b.textContent === label);

async function open(client: TransferRequests, state = "working") {
  const opened: string[] = [];
  const closed = vi.fn();
  const draw = (rowState: string) =>
    mount.react.render(
      <TransferSheet term="t" row={{ ...row, state: rowState }} client={client} computerName="dev" openTerminal={(term) => opened.push(term)} close={closed} />,
    );
  await act(async () => draw(state));
  return { opened, closed, redraw: (rowState: string) => act(async () => draw(rowState)) };
}

it("waits while the agent works and becomes usable when the turn ends, without reopening", async () => {
  const { client, feeds } = fake();
  const sheet = await open(client);
  await act(async () => {
    feeds[0]!(page({ reset: true, items, turn: { on: true, secs: 3, verb: "Working", tokens: "" } }));
    await vi.advanceTimersByTimeAsync(60);
  });
  expect(mount.root.querySelector(".transfer-idle")?.textContent).toBe("Wait until the agent has finished its turn.");
  expect(button("Fork")!.disabled).toBe(true);
  expect(button("Codex")!.disabled).toBe(true);
  await act(async () => {
    feeds[0]!(page({ turn: { on: false, secs: 0, verb: "", tokens: "" } }));
    await vi.advanceTimersByTimeAsync(60);
  });
  await sheet.redraw("done");
  expect(mount.root.querySelector(".transfer-idle")).toBeNull();
  expect(button("Fork")!.disabled).toBe(false);
  expect(button("Codex")!.disabled).toBe(false);
  // The folder moving disables it again.
  await act(async () =>
    mount.react.render(
      <TransferSheet term="t" row={{ ...row, state: "done", cwd: "/elsewhere" }} client={client} computerName="dev" openTerminal={() => {}} close={() => {}} />,
    ),
  );
  expect(button("Fork")!.disabled).toBe(true);
});

it("a fork anchors on the last user message and opens the new terminal", async () => {
  const { client, feeds, calls } = fake();
  const sheet = await open(client, "done");
  await act(async () => {
    feeds[0]!(page({ reset: true, items }));
    await vi.advanceTimersByTimeAsync(60);
  });
  await act(async () => button("Fork")!.click());
  expect(mount.root.querySelector(".transfer-note")?.textContent).toContain("make the tests pass");
  await act(async () => button("Open fork")!.click());
  expect(calls).toEqual([["fork", "t", "claude", { id: "u1", text: "make the tests pass" }]]);
  expect(sheet.opened).toEqual(["t-fork"]);
  expect(sheet.closed).toHaveBeenCalled();
});

it("a hand-off starts the other agent at 100×30 in the folder and saves the edited excerpt as its draft", async () => {
  const { client, feeds, calls } = fake();
  const sheet = await open(client, "done");
  await act(async () => {
    feeds[0]!(page({ reset: true, items }));
    await vi.advanceTimersByTimeAsync(60);
  });
  await act(async () => button("Codex")!.click());
  const field = mount.root.querySelector("textarea")!;
  expect(field.value).toBe("User\nmake the tests pass\n\nClaude Code\nThey pass now.");
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!.call(field, `${field.value}\nGo on.`);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  });
  await act(async () => button("Hand off")!.click());
  expect(calls).toEqual([["create", "codex", "/w", 100, 30]]);
  expect(JSON.parse(localStorage.getItem("corvanel.chat.t-new")!)).toEqual({
    draft: "User\nmake the tests pass\n\nClaude Code\nThey pass now.\nGo on.",
    files: [],
    pending: [],
    staged: [],
  });
  expect(sheet.opened).toEqual(["t-new"]);
});

it("an error shows under the buttons and they are usable again", async () => {
  const { client, feeds } = fake(true);
  const sheet = await open(client, "done");
  await act(async () => {
    feeds[0]!(page({ reset: true, items }));
    await vi.advanceTimersByTimeAsync(60);
  });
  await act(async () => button("Fork")!.click());
  await act(async () => button("Open fork")!.click());
  expect(mount.root.querySelector(".why")?.textContent).toBe("the agent has no such message");
  expect(button("Open fork")!.disabled).toBe(false);
  expect(sheet.opened).toEqual([]);
});
