// @vitest-environment jsdom
// The message store in local storage and the send algorithm over a small
// client stand-in that answers `say` and `queue` as a test scripts it.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { ChatRow } from "../src/core/records.js";
import type { Pending } from "../src/messages/pending.js";
import {
  type MessageClient,
  type SendFacts,
  type SendPorts,
  editStaged,
  resend,
  runCommand,
  sendDraft,
  sendStaged,
  stageDraft,
  takeBack,
} from "../src/messages/send.js";
import { DeskMemory } from "../src/kit/desk-memory.js";
import { MessageStore, followSaved, readSaved, storageKey, storeFor, forgetTerminals } from "../src/messages/store.js";

type Answer = () => Promise<string>;

class Client implements MessageClient {
  supportsQueue = true;
  says: { text: string; once: string }[] = [];
  queued: { once: string; text: string; paths: string }[] = [];
  sayAnswers: Answer[] = [];
  queueAnswers: Answer[] = [];
  async say(_term: string, text: string, once: string): Promise<string> {
    this.says.push({ text, once });
    return (this.sayAnswers.shift() ?? (async () => ""))();
  }
  async queue(_term: string, action: string, once = "", text = "", paths = ""): Promise<string> {
    expect(action).toBe("add");
    this.queued.push({ once, text, paths });
    return (this.queueAnswers.shift() ?? (async () => "{}"))();
  }
  async press(): Promise<unknown> {
    return {};
  }
}

const fails =
  (message: string): Answer =>
  () =>
    Promise.reject(new Error(message));
const says =
  (why: string): Answer =>
  () =>
    Promise.resolve(why);
const user = (id: string, text: string): ChatRow => ({ id, kind: "user", text, title: "", state: "", files: [], cut: false, code: "" });

let serial = 0;
let client: Client;
let facts: SendFacts;
let memory: DeskMemory;
let unfollow: () => void;
let store: MessageStore;
let ports: SendPorts & { terminal: number; clears: number; takes: Set<string>; handed: string[] };

beforeEach(() => {
  vi.useFakeTimers({ now: 100_000 });
  localStorage.clear();
  client = new Client();
  facts = {
    agent: "claude",
    agentWord: "Claude Code",
    items: [],
    turnOn: false,
    working: false,
    queueEnabled: true,
    queueItems: 0,
    loading: false,
    asksOpen: false,
    answering: false,
    held: false,
  };
  serial += 1;
  memory = new DeskMemory();
  unfollow = followSaved(memory);
  store = storeFor(memory, `term-${serial}`);
  ports = {
    client,
    termId: store.termId,
    facts: () => facts,
    seeTerminal() {
      ports.terminal += 1;
    },
    cleared() {
      ports.clears += 1;
    },
    control(command) {
      if (!ports.takes.has(command.key)) return false;
      ports.handed.push(command.text);
      return true;
    },
    // The queue panel's add, as it reaches the computer.
    async queueAdd(once, draft, paths) {
      await client.queue(store.termId, "add", once, draft, JSON.stringify(paths));
      return true;
    },
    terminal: 0,
    clears: 0,
    takes: new Set(),
    handed: [],
  };
});

afterEach(() => {
  unfollow();
  vi.useRealTimers();
});

const write = (draft: string, files: { name: string; path: string; seq: number }[] = []): void => store.update((state) => ({ ...state, draft, files }));
const noticeKey = (): string | undefined => {
  const notice = store.state.notice;
  return notice && "key" in notice ? notice.key : notice?.message;
};

describe("sending a draft", () => {
  it("refuses a settings command with the controls notice and sends nothing", async () => {
    write("/model opus");
    await sendDraft(store, ports);
    expect(client.says).toEqual([]);
    expect(noticeKey()).toBe("controlsManual");
    expect(store.state.draft).toBe("/model opus");
  });

  it("types a message, marks it typed, and keeps it pending until its user item comes", async () => {
    facts.items = [user("u0", "hello")];
    write("hello", [{ name: "a b.txt", path: "/up/a b.txt", seq: 1 }]);
    await sendDraft(store, ports);
    expect(client.says).toEqual([{ text: "'/up/a b.txt' hello", once: store.state.pending[0]!.id }]);
    expect(store.state.pending[0]).toMatchObject({ typed: true, unsure: false, after: "u0", seen: [] });
    expect(store.state.pending[0]!.id).toMatch(/^p100000-\d+-[0-9a-z]{8}$/);
    expect(store.state.draft).toBe("");
    expect(store.state.files).toEqual([]);
  });

  it("leaves a timed-out message not confirmed, and sends it again with the same id", async () => {
    client.sayAnswers.push(fails("The computer did not answer."));
    write("run the tests");
    await sendDraft(store, ports);
    const [message] = store.state.pending;
    expect(message).toMatchObject({ unsure: true, typed: false });
    expect(store.state.notice).toBeUndefined();
    vi.setSystemTime(130_000);
    await resend(store, ports, message!.id);
    expect(client.says.map((said) => said.once)).toEqual([message!.id, message!.id]);
    expect(store.state.pending[0]).toMatchObject({ id: message!.id, unsure: false, typed: true, at: 130_000 });
  });

  it.each([
    ["the agent's field holds text", says("draft"), "chatHeldDraft"],
    ["a refusal of the request", fails("terminal gone"), "chatNotSent"],
  ])("puts the draft and files back when %s", async (_, answer, key) => {
    client.sayAnswers.push(answer);
    const files = [{ name: "x.png", path: "/up/x.png", seq: 1 }];
    write("look", files);
    const sending = sendDraft(store, ports);
    write("typed meanwhile");
    await sending;
    expect(store.state.pending).toEqual([]);
    expect(store.state.draft).toBe("look\ntyped meanwhile");
    expect(store.state.files).toEqual(files);
    expect(noticeKey()).toBe(key);
  });

  it("drops a slash text once typed and says where its result is 2 s later", async () => {
    write("/foo bar");
    await sendDraft(store, ports);
    expect(client.says.map((said) => said.text)).toEqual(["/foo bar"]);
    expect(store.state.pending).toEqual([]);
    vi.advanceTimersByTime(1_999);
    expect(store.state.notice).toBeUndefined();
    vi.advanceTimersByTime(1);
    expect(noticeKey()).toBe("chatResultInTerminal");
  });

  it("runs a clearing command: every pending message goes and the conversation starts anew", async () => {
    client.sayAnswers.push(fails("connection lost"));
    write("first");
    await sendDraft(store, ports);
    expect(store.state.pending).toHaveLength(1);
    write("/clear", [{ name: "keep.txt", path: "/up/keep.txt", seq: 1 }]);
    await sendDraft(store, ports);
    expect(client.says.at(-1)?.text).toBe("/clear");
    expect(store.state.pending).toEqual([]);
    expect(store.state.files.map((f) => f.name)).toEqual(["keep.txt"]);
    expect(ports.clears).toBe(1);
  });

  it("shows an on-screen command's result by switching to the terminal", async () => {
    expect(await runCommand(store, ports, "/context")).toBe(true);
    expect(ports.terminal).toBe(1);
    expect(await runCommand(store, ports, "/effort high")).toBe(false);
    expect(noticeKey()).toBe("controlsManual");
  });

  it("sends nothing while held or for an empty draft", async () => {
    write("   ");
    await sendDraft(store, ports);
    facts.held = true;
    write("hello");
    await sendDraft(store, ports);
    expect(client.says).toEqual([]);
    expect(store.state.draft).toBe("hello");
  });
});

describe("the queue path", () => {
  beforeEach(() => {
    facts.turnOn = true;
  });

  it("adds a message to the queue while the agent works, and drops it once accepted", async () => {
    let accept: (value: string) => void = () => {};
    client.queueAnswers.push(() => new Promise((resolve) => (accept = resolve)));
    write("next step", [{ name: "a.txt", path: "/up/a.txt", seq: 1 }]);
    const sending = sendDraft(store, ports);
    expect(store.state.pending[0]).toMatchObject({ queued: true, from: { queue: true, draft: "next step" } });
    accept("{}");
    await sending;
    expect(client.says).toEqual([]);
    expect(client.queued).toEqual([{ once: expect.stringMatching(/^p/), text: "next step", paths: '["/up/a.txt"]' }]);
    expect(store.state.pending).toEqual([]);
    expect(store.state.draft).toBe("");
  });

  it("keeps the message unsure after a lost connection, and queues it again with its id", async () => {
    client.queueAnswers.push(fails("The connection ended."));
    write("next step");
    await sendDraft(store, ports);
    const [message] = store.state.pending;
    expect(message).toMatchObject({ unsure: true, queued: true });
    await resend(store, ports, message!.id);
    expect(client.queued.map((entry) => entry.once)).toEqual([message!.id, message!.id]);
    expect(store.state.pending).toEqual([]);
  });

  it("keeps a queued message unsure with the reason when the queue refuses it again", async () => {
    client.queueAnswers.push(fails("stream closed"), fails("The queue is full."));
    write("next step");
    await sendDraft(store, ports);
    await resend(store, ports, store.state.pending[0]!.id);
    expect(store.state.pending[0]).toMatchObject({ unsure: true });
    expect(store.state.notice).toEqual({ key: "chatNotSent", values: { reason: "The queue is full." } });
    expect(store.state.draft).toBe("");
  });

  it("puts the draft back, with no notice, when the queue was busy with another change and sent nothing", async () => {
    ports.queueAdd = () => Promise.resolve(false);
    write("next step");
    await sendDraft(store, ports);
    expect(client.queued).toEqual([]);
    expect(store.state.pending).toEqual([]);
    expect(store.state.draft).toBe("next step");
    expect(store.state.notice).toBeUndefined();
  });

  it("puts the draft back when the queue refuses it", async () => {
    client.queueAnswers.push(fails("The queue is full."));
    write("next step");
    await sendDraft(store, ports);
    expect(store.state.pending).toEqual([]);
    expect(store.state.draft).toBe("next step");
    expect(store.state.notice).toEqual({ key: "chatNotSent", values: { reason: "The queue is full." } });
  });

  it.each([
    ["a slash text", "/foo", { queueEnabled: true }],
    ["a command", "/clear", { queueEnabled: true }],
    ["a disabled queue", "plain", { queueEnabled: false }],
  ])("types %s with say instead", async (_, draft, more) => {
    Object.assign(facts, more);
    write(draft);
    await sendDraft(store, ports);
    expect(client.queued).toEqual([]);
    expect(client.says.map((said) => said.text)).toEqual([draft]);
  });
});

describe("staged drafts and taking back", () => {
  it("sends a staged draft without the queue and puts it back in front when held", async () => {
    facts.turnOn = true;
    write("later one");
    stageDraft(store);
    write("later two");
    stageDraft(store);
    const [first] = store.state.staged;
    client.sayAnswers.push(says("asks"));
    await sendStaged(store, ports, first!.id);
    expect(client.queued).toEqual([]);
    expect(client.says.map((said) => said.text)).toEqual(["later one"]);
    expect(store.state.staged.map((entry) => entry.draft)).toEqual(["later one", "later two"]);
    expect(store.state.draft).toBe("");
    await sendStaged(store, ports, first!.id);
    expect(store.state.staged.map((entry) => entry.draft)).toEqual(["later two"]);
  });

  it("takes a staged draft into the composer and stages the one there", () => {
    write("kept");
    stageDraft(store);
    write("in the field");
    editStaged(store, store.state.staged[0]!.id);
    expect(store.state.draft).toBe("kept");
    expect(store.state.staged.map((entry) => entry.draft)).toEqual(["in the field"]);
  });

  it("takes an unsure message back into the composer", async () => {
    client.sayAnswers.push(says("unsure"));
    write("the message", [{ name: "a.txt", path: "/up/a.txt", seq: 1 }]);
    await sendDraft(store, ports);
    expect(noticeKey()).toBe("chatCheckDelivery");
    write("now");
    takeBack(store, store.state.pending[0]!.id);
    expect(store.state.pending).toEqual([]);
    expect(store.state.draft).toBe("the message\nnow");
    expect(store.state.files.map((f) => f.path)).toEqual(["/up/a.txt"]);
  });
});

describe("the saved copy", () => {
  const message: Pending = {
    id: "p1-1-abcdefgh",
    text: "hi",
    at: 1,
    typed: false,
    unsure: false,
    seen: [],
    after: "",
    queued: false,
    from: { draft: "hi", files: [] },
  };

  it.each([
    ["not JSON", "{", false],
    ["a list", "[]", false],
    ["a draft that is no text", '{"draft":1,"files":[],"pending":[]}', false],
    ["no pending list", '{"draft":"","files":[]}', false],
    ["files that are no list", '{"draft":"","files":{},"pending":[]}', false],
    ["staged that is no list", '{"draft":"","files":[],"pending":[],"staged":{}}', false],
    ["a staged entry without an id", '{"draft":"","files":[],"pending":[],"staged":[{"draft":"","files":[]}]}', false],
    ["a staged entry whose files are no list", '{"draft":"","files":[],"pending":[],"staged":[{"id":"s","draft":"","files":1}]}', false],
    ["no staged list at all", '{"draft":"d","files":[],"pending":[]}', true],
    ["a whole copy", '{"draft":"d","files":[],"pending":[],"staged":[{"id":"s","draft":"x","files":[]}]}', true],
  ])("%s is taken: %s", (_, raw, taken) => {
    expect(readSaved(raw) !== undefined).toBe(taken);
  });

  it("marks messages still being sent at the last page's end unsure, and keeps typed and unsure ones", () => {
    const saved = { draft: "", files: [], pending: [message, { ...message, id: "p2", typed: true }, { ...message, id: "p3", unsure: true }], staged: [] };
    localStorage.setItem(storageKey("reloaded"), JSON.stringify(saved));
    const reloaded = new MessageStore("reloaded");
    expect(reloaded.state.pending.map((entry) => [entry.id, entry.typed, entry.unsure])).toEqual([
      ["p1-1-abcdefgh", false, true],
      ["p2", true, false],
      ["p3", false, true],
    ]);
  });

  it("saves pending messages at once, a draft after the event loop's turn, and removes an empty copy", () => {
    store.update((state) => ({ ...state, pending: [message] }));
    expect(readSaved(localStorage.getItem(storageKey(store.termId)))?.pending).toHaveLength(1);
    write("typing");
    expect(readSaved(localStorage.getItem(storageKey(store.termId)))?.draft).toBe("");
    vi.advanceTimersByTime(0);
    expect(readSaved(localStorage.getItem(storageKey(store.termId)))?.draft).toBe("typing");
    store.update((state) => ({ ...state, draft: "", pending: [] }));
    expect(localStorage.getItem(storageKey(store.termId))).toBeNull();
  });

  it("takes another window's copy but keeps its own messages in flight", async () => {
    let answer: (why: string) => void = () => {};
    client.sayAnswers.push(() => new Promise((resolve) => (answer = resolve)));
    write("mine");
    const sending = sendDraft(store, ports);
    const mine = store.state.pending[0]!;
    const other = { draft: "theirs", files: [], pending: [{ ...message, id: "p-other", unsure: true }], staged: [] };
    window.dispatchEvent(new StorageEvent("storage", { key: storageKey(store.termId), newValue: JSON.stringify(other) }));
    expect(store.state.draft).toBe("theirs");
    expect(store.state.pending.map((entry) => entry.id)).toEqual(["p-other", mine.id]);
    answer("");
    await sending;
    expect(store.state.pending.find((entry) => entry.id === mine.id)?.typed).toBe(true);
  });

  it("forgets the saved copies of a computer's terminals that are gone", () => {
    for (const id of ["remote:c1:a", "remote:c1:b", "remote:c2:a", "local1"]) {
      storeFor(memory, id).update((state) => ({ ...state, pending: [message] }));
    }
    forgetTerminals("remote:c1:", new Set(["remote:c1:a"]));
    const left = Object.keys(localStorage).filter((key) => key.startsWith("corvanel.chat.remote") || key === storageKey("local1"));
    expect(left.sort()).toEqual([storageKey("local1"), storageKey("remote:c1:a"), storageKey("remote:c2:a")]);
    expect(storeFor(new DeskMemory(), "remote:c1:b").state.pending).toEqual([]);
  });

  it("saves every store of the desk as the page goes away, and stops once the desk is gone", () => {
    write("typing");
    window.dispatchEvent(new Event("pagehide"));
    expect(readSaved(localStorage.getItem(storageKey(store.termId)))?.draft).toBe("typing");
    unfollow();
    localStorage.clear();
    window.dispatchEvent(new Event("pagehide"));
    expect(localStorage.getItem(storageKey(store.termId))).toBeNull();
    unfollow = () => {};
  });
});
