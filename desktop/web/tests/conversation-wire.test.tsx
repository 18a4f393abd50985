// @vitest-environment jsdom
// The conversation pane as one: its foot's controls, queue and question
// hold and feed the composer under them, the composer hands its commands to
// the controls or the sign-in sheet, an own-words choice focuses it and it
// then answers in the person's words, the queue panel's send-now types the
// draft, and a read-only computer shows only the controls' toolbar.
import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";

import { ConversationWithMessages } from "../src/composer/conversation-messages.js";
import type { ChatMessage } from "../src/core/records.js";
import { readChatMessage } from "../src/core/records.js";
import type { ChatHandle } from "../src/core/streams.js";
import type { LinkClient } from "../src/computers/link-client.js";
import { storeFor } from "../src/messages/store.js";
import { offerAgain, offerable } from "../src/messages/use-messages.js";
import { text } from "../src/texts/texts.js";
import { rootPerTest } from "./support/react-root.js";
import { chatRow } from "./support/chat-row.js";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const mount = rootPerTest({ fakeTimers: true });
let serial = 0;
let term = "";
beforeEach(() => {
  localStorage.clear();
  serial += 1;
  term = `wire-${serial}`;
});

const rowOf = (state: string) => chatRow({ id: term, name: "api", state, updatedAt: 3 });

interface Call {
  op: string;
  args: unknown[];
}

// A computer that answers every request the pane makes and notes it; `choose` waits until the test lets it go.
function computer(options: { readOnly?: boolean; queue?: boolean; listed?: string } = {}) {
  const feeds: Array<(m: ChatMessage) => void> = [];
  const calls: Call[] = [];
  let chosen: () => void = () => {};
  const note = (op: string, args: unknown[], answer: unknown): Promise<never> => {
    calls.push({ op, args });
    return Promise.resolve(answer as never);
  };
  const client = {
    readOnly: options.readOnly ?? false,
    supportsQueue: options.queue ?? false,
    chat(_term: string, onMessage: (m: ChatMessage) => void): ChatHandle {
      feeds.push(onMessage);
      return { ended: new Promise(() => {}), close() {}, more: () => Promise.resolve(), search: () => Promise.resolve() };
    },
    say: (...args: unknown[]) => note("say", args, ""),
    queue: (...args: unknown[]) => note("queue", args, args[1] === "list" ? (options.listed ?? "") : ""),
    press: (...args: unknown[]) => note("press", args, undefined),
    asks: () => new Promise(() => {}),
    answer: (...args: unknown[]) => note("answer", args, undefined),
    choose: (...args: unknown[]) => {
      calls.push({ op: "choose", args });
      return new Promise<void>((resolve) => {
        chosen = resolve;
      });
    },
    models: () => new Promise(() => {}),
    codexSettings: (...args: unknown[]) => note("codexSettings", args, undefined),
    focusModel: (...args: unknown[]) => note("focusModel", args, undefined),
  } as unknown as LinkClient;
  return { client, feeds, calls, release: () => chosen() };
}

type Computer = ReturnType<typeof computer>;

const user = { id: "u1", kind: "user", text: "which database?" };
const question = (marked: boolean) => ({
  reset: true,
  agent: "claude",
  items: [user],
  asks: "Which database?",
  about: "Which database?",
  choices: [
    { n: 1, label: "Postgres", marked: !marked },
    { n: 2, label: "Type something.", marked },
  ],
  settings: { model: "opus" },
});
const resting = { reset: true, agent: "claude", items: [user, { id: "a1", kind: "agent", text: "Postgres." }], asks: "", settings: { model: "opus" } };
const working = { ...resting, turn: { on: true, secs: 4, verb: "Thinking" } };
const menu = {
  ...resting,
  asks: "Select model",
  about: "Select model",
  choices: [{ n: 1, label: "Opus", marked: true }],
  settings: { model: "opus", menu: "claude-model", menuId: "m1" },
};

const says = (c: Computer): unknown[] => c.calls.filter((call) => call.op === "say").map((call) => call.args[1]);
const field = (): HTMLTextAreaElement => mount.root.querySelector<HTMLTextAreaElement>(".composer-field")!;
const sendButton = (): HTMLButtonElement => mount.root.querySelector<HTMLButtonElement>(".composer-send")!;

async function open(c: Computer, page: object, state = "", extra: { signIn?: () => void; showTerminal?: () => void } = {}): Promise<void> {
  await act(async () =>
    mount.render(
      <ConversationWithMessages
        pane="p1"
        term={term}
        row={rowOf(state)}
        client={c.client}
        known
        visible
        focused={false}
        showTerminal={extra.showTerminal ?? (() => {})}
        close={() => {}}
        signIn={extra.signIn}
      />,
    ),
  );
  await feed(c, page);
}

async function feed(c: Computer, page: object): Promise<void> {
  await act(async () => {
    c.feeds.at(-1)!(readChatMessage(page));
    await vi.advanceTimersByTimeAsync(60);
  });
}

async function write(draft: string): Promise<void> {
  await act(async () => storeFor(mount.memory, term).update((state) => ({ ...state, draft })));
}

describe("what stands under the entries", () => {
  it.each<[string, boolean, { composer: boolean; card: boolean }]>([
    ["a computer that takes messages", false, { composer: true, card: true }],
    ["a read-only computer", true, { composer: false, card: false }],
  ])("%s", async (_, readOnly, shown) => {
    const c = computer({ readOnly, queue: true, listed: JSON.stringify({ revision: "r1", items: [{ id: "q1", text: "later" }] }) });
    await act(async () =>
      storeFor(mount.memory, term).update((state) => ({
        ...state,
        pending: [{ id: "p1", text: "sent", at: 1, typed: true, unsure: false, seen: [], after: "", queued: false, from: { draft: "sent", files: [] } }],
      })),
    );
    await open(c, question(false));
    expect(mount.root.querySelectorAll(".controls-bar")).toHaveLength(1);
    expect(mount.root.querySelector(".composer-field") !== null).toBe(shown.composer);
    expect(mount.root.querySelector(".prompt-card") !== null).toBe(shown.card);
    expect(mount.root.querySelector(".queue-panel") !== null).toBe(shown.composer);
    expect(mount.root.querySelector(".pending-messages") !== null).toBe(shown.composer);
    if (!shown.composer) return;
    // The toolbar sits in the composer's tools row; the question and the queue stand above the field.
    expect(mount.root.querySelector(".composer-tools .controls-bar")).not.toBeNull();
    const order = Array.from(mount.root.querySelectorAll(".queue-panel, .prompt-card, .composer-field"));
    expect(order.map((element) => element.className.split(" ")[0])).toEqual(["queue-panel", "prompt-card", "composer-field"]);
  });
});

describe("held by the foot", () => {
  it("holds the composer while the model menu is on screen, and lets it send once the menu is gone", async () => {
    const c = computer();
    await open(c, menu);
    await write("hello");
    expect(mount.root.querySelector('[data-card="menu"]')).not.toBeNull();
    expect(sendButton().disabled).toBe(true);
    await feed(c, resting);
    expect(sendButton().disabled).toBe(false);
  });

  it("holds the composer while the queue is asked, and sends to the queue while it has items", async () => {
    const c = computer({ queue: true, listed: JSON.stringify({ revision: "r1", items: [{ id: "q1", text: "later" }] }) });
    await open(c, resting);
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(mount.root.querySelector(".queue-toggle")?.textContent).toContain(text("queue.count", 1));
    await write("after that");
    await act(async () => sendButton().click());
    expect(says(c)).toEqual([]);
    expect(c.calls.filter((call) => call.op === "queue" && call.args[1] === "add").map((call) => call.args[3])).toEqual(["after that"]);
  });
});

describe("an own-words choice", () => {
  it("focuses the composer, holds it while the choice is made, and then the composer answers in own words", async () => {
    const c = computer();
    await open(c, question(false));
    await act(async () => mount.root.querySelector<HTMLButtonElement>(".prompt-card .own-words")!.click());
    expect(document.activeElement).toBe(field());
    expect(c.calls.filter((call) => call.op === "choose").map((call) => call.args[2])).toEqual(["Type something."]);
    await write("sqlite, please");
    expect(sendButton().disabled).toBe(true);
    await act(async () => c.release());
    await feed(c, question(true));
    expect(field().placeholder).toBe(text("chatOwnWords"));
    // An answer is no settings command: it is typed as it is.
    await write("/model is not what I mean");
    await act(async () => sendButton().click());
    expect(says(c)).toEqual(["/model is not what I mean"]);
    expect(storeFor(mount.memory, term).state.notice).toBeUndefined();
  });
});

describe("the composer's commands", () => {
  it.each<[string, string, { say: string[]; terminal: number; signIn: number }]>([
    ["status goes to the controls, which type it and show the terminal", "/status", { say: ["/status"], terminal: 1, signIn: 0 }],
    ["login opens the sign-in sheet and types nothing", "/login", { say: [], terminal: 0, signIn: 1 }],
  ])("%s", async (_, typed, expected) => {
    const c = computer();
    let terminal = 0;
    let signIn = 0;
    await open(c, resting, "", { showTerminal: () => (terminal += 1), signIn: () => (signIn += 1) });
    await write(typed);
    await act(async () => {
      field().dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(says(c)).toEqual(expected.say);
    expect({ terminal, signIn }).toEqual({ terminal: expected.terminal, signIn: expected.signIn });
  });

  it("opens the compact card from the slash menu instead of typing the command", async () => {
    const c = computer();
    await open(c, resting);
    await write("/comp");
    await act(async () => mount.root.querySelector<HTMLElement>(".slash-menu [role=option]")!.click());
    expect(mount.root.querySelector('[data-card="compact"]')).not.toBeNull();
    expect(says(c)).toEqual([]);
  });
});

describe("the queue panel's send-now", () => {
  it("types the draft straight into the working agent instead of queueing it", async () => {
    const c = computer({ queue: true });
    await open(c, working, "working");
    await write("stop and look at the logs");
    const direct = Array.from(mount.root.querySelectorAll<HTMLButtonElement>(".queue-panel button")).find(
      (button) => button.textContent === text("queue.direct"),
    )!;
    await act(async () => direct.click());
    expect(says(c)).toEqual(["stop and look at the logs"]);
    expect(c.calls.some((call) => call.op === "queue" && call.args[1] === "add")).toBe(false);
    expect(storeFor(mount.memory, term).state.draft).toBe("");
  });
});

describe("put back after a sign-in", () => {
  const login = { id: "n1", kind: "note", text: "Please sign in", code: "login" };
  it.each<[string, object[], string | undefined]>([
    ["the message the login note answered", [{ id: "u0", kind: "user", text: "fix the build " }, login], "fix the build"],
    ["not when the agent answered it", [{ id: "u0", kind: "user", text: "fix the build" }, { id: "a0", kind: "agent", text: "done" }, login], undefined],
    ["not a command", [{ id: "u0", kind: "user", text: "/login" }, login], undefined],
    ["not without the login note", [{ id: "u0", kind: "user", text: "fix the build" }], undefined],
    ["not a message the conversation holds cut", [{ id: "u0", kind: "user", text: "fix the build and", cut: true }, login], undefined],
    ["not one naming an uploaded file", [{ id: "u0", kind: "user", text: "'/home/me/uploads/0123456789-my plan.md' read this" }, login], undefined],
    ["not one naming a bare uploaded path", [{ id: "u0", kind: "user", text: "look at uploads/abcdef0123-shot.png" }, login], undefined],
  ])("%s", (_, items, offered) => {
    expect(offerable(readChatMessage({ items }).items)).toBe(offered);
  });

  it("fills only an empty composer, from what the pane last showed", async () => {
    const c = computer();
    await open(c, { reset: true, agent: "claude", items: [{ id: "u0", kind: "user", text: "fix the build" }, login] });
    const offer = async (): Promise<boolean> => {
      let put = false;
      await act(async () => {
        put = offerAgain(mount.memory, term);
      });
      return put;
    };
    await write("half a thought");
    expect(await offer()).toBe(false);
    expect(storeFor(mount.memory, term).state.draft).toBe("half a thought");
    await write("");
    expect(await offer()).toBe(true);
    expect(field().value).toBe("fix the build");
  });
});
