import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { groupChanges } from "../src/core/agent-view.js";
import { type ChatMessage, readChatMessage } from "../src/core/records.js";
import type { ChatHandle } from "../src/core/streams.js";
import { type ConversationState, emptyConversation, endedState, keptWhileWaiting, mergePage, searching } from "../src/model/conversation-state.js";
import { ConversationReader } from "../src/conversation/reader.js";
import { chatStreams } from "./support/chat-fixtures.js";

const page = (value: unknown): ChatMessage => readChatMessage(value);
const merged = (pages: readonly ChatMessage[], from: ConversationState = emptyConversation, now = 100_000): ConversationState =>
  pages.reduce((state, p) => mergePage(state, p, now), from);
const ids = (state: ConversationState): string[] => state.items.map((item) => item.id);

describe("merging pages", () => {
  it("keeps the old list through a reconnection until the new reset replaces it", () => {
    const [first, second] = chatStreams("reconnect");
    const before = merged(first!);
    expect(ids(before)).toEqual(["u1", "a1", "u2"]);
    const ended = endedState(before, true);
    expect(ended).toMatchObject({ waiting: true, fetching: false });
    expect(ids(ended)).toEqual(["u1", "a1", "u2"]);
    // A new client's state starts empty; the pane shows the old list meanwhile, without the Codex target.
    const shown = keptWhileWaiting(before, emptyConversation);
    expect(ids(shown)).toEqual(["u1", "a1", "u2"]);
    expect(shown.waiting).toBe(true);
    expect(shown.settings).toEqual({ model: "Opus 4.1" });
    const after = merged(second!, ended);
    expect(ids(after)).toEqual(["u9"]);
    expect(after.historyRevision).toBe(before.historyRevision + 1);
    expect(keptWhileWaiting(before, after)).toBe(after);
  });

  it("adds an earlier page before the list without duplicates and ends the fetch", () => {
    const [[first, earlier]] = chatStreams("earlier") as [[ChatMessage, ChatMessage]];
    const state = merged([first], emptyConversation);
    const fetching = { ...state, fetching: true };
    const after = mergePage(fetching, earlier, 0);
    expect(ids(after)).toEqual(["r2", "r3", "r4", "r5"]);
    expect(after.older).toBe(1);
    expect(after.fetching).toBe(false);
  });

  it.each([
    [
      "replaces the last item of the same id",
      [
        {
          items: [
            { id: "a", text: "1" },
            { id: "b", text: "2" },
          ],
        },
        { items: [{ id: "a", text: "3" }] },
      ],
      ["a:3", "b:2"],
    ],
    ["appends a new id", [{ items: [{ id: "a", text: "1" }] }, { items: [{ id: "c", text: "9" }] }], ["a:1", "c:9"]],
    ["starts over on none, with its why", [{ items: [{ id: "a", text: "1" }] }, { none: "", why: "no-agent" }], []],
    ["starts over on reset", [{ items: [{ id: "a", text: "1" }] }, { reset: true, agent: "codex", items: [{ id: "z", text: "0" }] }], ["z:0"]],
  ])("%s", (_, pages, want) => {
    const state = merged(pages.map(page));
    expect(state.items.map((item) => `${item.id}:${item.text}`)).toEqual(want);
  });

  it("keeps the question through a reset and counts the revision", () => {
    const asked = merged([page({ asks: "Which?", about: "db", choices: [{ n: 1, label: "SQLite" }], more: true, doing: "x", turn: { on: true, secs: 3 } })]);
    const reset = mergePage(asked, page({ reset: true, agent: "claude" }), 0);
    expect(reset).toMatchObject({ asks: "Which?", about: "db", more: true, doing: "", agent: "claude", waiting: false, historyRevision: 1 });
    expect(reset.turn).toBeUndefined();
    const none = mergePage(reset, page({ none: "", why: "not-yet" }), 0);
    expect(none).toMatchObject({ why: "not-yet", agent: "", asks: "Which?", historyRevision: 2 });
  });

  it("dates the turn from the page's seconds", () => {
    const state = mergePage(emptyConversation, page({ turn: { on: true, secs: 65, verb: "Thinking", tokens: "1.2k" } }), 1_000_000);
    expect(state.turn).toEqual({ on: true, since: 935_000, verb: "Thinking", tokens: "1.2k" });
  });

  it.each([
    ["pending work fetches", { history: { pending: 2 } }, { searchable: true, fetching: true }],
    ["no pending work", { history: { pending: 0 } }, { searchable: true, fetching: false }],
    ["an earlier page without history ends the fetch", { earlier: true }, { searchable: false, fetching: false }],
    ["a plain page leaves the fetch", {}, { searchable: false, fetching: true }],
  ])("history: %s", (_, value, want) => {
    expect(mergePage({ ...emptyConversation, fetching: true }, page(value), 0)).toMatchObject(want);
  });

  it.each([
    [
      "a first answer gives its hits",
      false,
      { request: 4, before: null, hits: [{ id: "b" }], incomplete: true, next: 7 },
      ["b"],
      { incomplete: true, next: 7 },
    ],
    ["a page of the same query appends", true, { request: 4, before: 7, hits: [{ id: "c" }] }, ["a", "c"], { incomplete: false }],
    ["an answer to an older request is dropped", false, { request: 3, hits: [{ id: "x" }] }, ["a"], { loading: true }],
    ["an answer without a hit list is dropped", false, { request: 4 }, ["a"], { loading: true }],
  ])("search: %s", (_, paging, answer, want, more) => {
    const hit = (id: string) => ({ id, left: "", found: "q", right: "" });
    const base: ConversationState = {
      ...emptyConversation,
      waiting: false,
      searchable: true,
      search: { query: "q", request: 3, hits: [hit("a")], incomplete: false, loading: false, failed: false },
    };
    const out = searching(base, "q", 4, paging);
    const withHits = paging ? out : { ...out, search: { ...out.search!, hits: [hit("a")] } };
    const after = mergePage(withHits, page({ history: { search: answer } }), 0);
    expect(after.search!.hits.map((h) => h.id)).toEqual(want);
    expect(after.search).toMatchObject({ query: "q", ...more });
  });

  it("a new query starts its hits over", () => {
    const base: ConversationState = {
      ...emptyConversation,
      search: { query: "old", request: 1, hits: [{ id: "a", left: "", found: "old", right: "" }], incomplete: true, loading: false, failed: false },
    };
    expect(searching(base, "new", 2, true).search).toEqual({ query: "new", request: 2, hits: [], incomplete: false, loading: true, failed: false });
  });

  it.each([
    ["no page ever came", false, {}, { why: "failed", waiting: false, items: [] }],
    [
      "settings are kept and marked waiting",
      true,
      { settings: { model: "m" }, asks: "Q?", choices: [{ n: 1, label: "a", marked: false }], fetching: true },
      { waiting: true, fetching: false, asks: "", choices: [], settings: { model: "m" } },
    ],
    [
      "a plain list stays as it was",
      true,
      { waiting: false, items: [{ id: "a", kind: "agent", text: "", title: "", state: "", files: [], cut: false, code: "" }] },
      { waiting: false },
    ],
  ])("a stream that ends: %s", (_, seen, fields, want) => {
    const ended = endedState({ ...emptyConversation, ...fields } as ConversationState, seen);
    expect(ended).toMatchObject(want);
    expect(ended.search).toBeUndefined();
  });
});

describe("grouping a recorded turn", () => {
  it("groups two successful commands, leaves a lone one, and lists the turn's files", () => {
    const entries = groupChanges(merged(chatStreams("commands")[0]!).items);
    const shape = entries.map((e) => (Array.isArray(e) ? `group:${e.length}` : e.kind === "changes" ? `changes:${e.files.join(",")}` : e.id));
    expect(shape).toEqual(["u1", "group:2", "t3", "t4", "a1", "changes:src/a.ts"]);
  });

  it("starts no files-changed entry for a cut user message's turn", () => {
    const entries = groupChanges(merged(chatStreams("cut-turn")[0]!).items);
    expect(entries.filter((e) => !Array.isArray(e) && e.kind === "changes")).toEqual([{ kind: "changes", id: "u2", files: ["b.ts"], latest: true }]);
  });
});

// A stand-in chat stream the test feeds and ends.
class FakeStreams {
  opened: Array<{ feed: (p: ChatMessage) => void; end: () => void; more: ReturnType<typeof vi.fn>; search: ReturnType<typeof vi.fn>; closed: boolean }> = [];
  failSends = false;
  chat = (_term: string, onMessage: (message: ChatMessage) => void): ChatHandle => {
    let end!: (reason: string) => void;
    const ended = new Promise<string>((resolve) => (end = resolve));
    const send = vi.fn(() => (this.failSends ? Promise.reject(new Error("connection lost")) : Promise.resolve()));
    const search = vi.fn(() => (this.failSends ? Promise.reject(new Error("connection lost")) : Promise.resolve()));
    const entry = { feed: onMessage, end: () => end("closed"), more: send, search, closed: false };
    this.opened.push(entry);
    return { ended, close: () => (entry.closed = true), more: send, search };
  };
}

describe("the reader's loop", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("publishes a burst of pages once, 60 ms after the first", async () => {
    const streams = new FakeStreams();
    const published: ConversationState[] = [];
    const reader = new ConversationReader(streams, "t", (s) => published.push(s));
    const [first] = chatStreams("reconnect");
    streams.opened[0]!.feed(first![0]!);
    await vi.advanceTimersByTimeAsync(30);
    streams.opened[0]!.feed(first![1]!);
    await vi.advanceTimersByTimeAsync(29);
    expect(published).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(published.map(ids)).toEqual([["u1", "a1", "u2"]]);
    reader.close();
  });

  it("opens an ended stream again after 2, 4, 8 … 30 s, and a page resets the delay", async () => {
    const streams = new FakeStreams();
    const published: ConversationState[] = [];
    const reader = new ConversationReader(streams, "t", (s) => published.push(s));
    const waits: number[] = [];
    const endAndMeasure = async () => {
      streams.opened.at(-1)!.end();
      const count = streams.opened.length;
      let waited = 0;
      while (streams.opened.length === count) {
        await vi.advanceTimersByTimeAsync(100);
        waited += 100;
      }
      waits.push(waited);
    };
    await endAndMeasure();
    // No page ever came: the failed state, not waiting.
    expect(published.at(-1)).toMatchObject({ why: "failed", waiting: false });
    for (let i = 0; i < 5; i++) await endAndMeasure();
    streams.opened.at(-1)!.feed(chatStreams("reconnect")[0]![0]!);
    await endAndMeasure();
    expect(waits).toEqual([2_000, 4_000, 8_000, 16_000, 30_000, 30_000, 2_000]);
    // The settings it had keep the list, marked as waiting.
    expect(published.at(-1)).toMatchObject({ waiting: true });
    expect(ids(published.at(-1)!)).toEqual(["u1", "a1"]);
    reader.close();
    const count = streams.opened.length;
    streams.opened.at(-1)!.end();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(streams.opened.length).toBe(count);
  });

  it("asks for more only when allowed, and clears the fetch when it could not be sent", async () => {
    const streams = new FakeStreams();
    let last: ConversationState = emptyConversation;
    const reader = new ConversationReader(streams, "t", (s) => (last = s));
    const stream = streams.opened[0]!;
    reader.more();
    expect(stream.more).not.toHaveBeenCalled(); // still waiting
    stream.feed(chatStreams("earlier")[0]![0]!);
    await vi.advanceTimersByTimeAsync(60);
    reader.more();
    reader.more(); // already fetching
    expect(stream.more).toHaveBeenCalledTimes(1);
    expect(last.fetching).toBe(true);
    stream.feed(chatStreams("earlier")[0]![1]!);
    await vi.advanceTimersByTimeAsync(60);
    expect(last.fetching).toBe(false);
    streams.failSends = true;
    reader.more();
    expect(last.fetching).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(last.fetching).toBe(false);
    reader.close();
  });

  it("numbers searches and marks the latest failed when it could not be sent", async () => {
    const streams = new FakeStreams();
    let last: ConversationState = emptyConversation;
    const reader = new ConversationReader(streams, "t", (s) => (last = s));
    const stream = streams.opened[0]!;
    stream.feed(chatStreams("search")[0]![0]!);
    await vi.advanceTimersByTimeAsync(60);
    reader.search("build");
    reader.search("build", 5);
    expect(stream.search.mock.calls).toEqual([
      ["build", 1, null],
      ["build", 2, 5],
    ]);
    streams.failSends = true;
    reader.search("other");
    await vi.advanceTimersByTimeAsync(0);
    expect(last.search).toMatchObject({ query: "other", request: 3, loading: false, failed: true });
    reader.close();
  });

  it("does not search a conversation the computer cannot search", async () => {
    const streams = new FakeStreams();
    const reader = new ConversationReader(streams, "t", () => {});
    streams.opened[0]!.feed(page({ reset: true, items: [] }));
    await vi.advanceTimersByTimeAsync(60);
    reader.search("x");
    expect(streams.opened[0]!.search).not.toHaveBeenCalled();
    reader.close();
  });
});
