import { describe, expect, it } from "vitest";

import { type ConversationState, emptyConversation } from "../src/model/conversation-state.js";
import { attachments, diffLines, elapsedText, emptyNotice, highlightable, linkPlace, loginNotice, turnLine } from "../src/model/conversation-view.js";

describe("a user message's attachments", () => {
  it.each([
    ["a quoted path with a blank", "look at '/home/me/.corvanel/uploads/0123abcdef-my notes.txt' please", ["my notes.txt"], "look at please"],
    ["a bare path", "/tmp/uploads/deadbeef01-shot.png what is this", ["shot.png"], "what is this"],
    ["a quote inside the name", "'/u/uploads/abcdef0123-it'\\''s.md'", ["it's.md"], ""],
    ["two files", "'/a/uploads/abcdef01234-a b.txt' /a/uploads/abcdef01234-c.txt both", ["a b.txt", "c.txt"], "both"],
    ["eight hex digits are not an upload", "/a/uploads/abcdef01-x.txt", [], "/a/uploads/abcdef01-x.txt"],
    ["upper-case hex is not an upload", "/a/uploads/ABCDEF0123-x.txt", [], "/a/uploads/ABCDEF0123-x.txt"],
    ["not under uploads", "/a/files/abcdef0123-x.txt", [], "/a/files/abcdef0123-x.txt"],
  ])("%s", (_, text, names, rest) => {
    expect(attachments(text)).toEqual({ names, rest });
  });
});

describe("a tool's diff", () => {
  it("marks lines by their first character and drops the hunk headers", () => {
    expect(diffLines("@@ -1,2 +1,2 @@ fn\n-old\n+new\n same\nplain")).toEqual([
      { mark: "removed", line: "old" },
      { mark: "added", line: "new" },
      { mark: "same", line: "same" },
      { mark: "same", line: "plain" },
    ]);
  });
  it.each(["+added\n-removed", "@@ -1 +1\n", "@@ one @@"])("plain text without a hunk header: %j", (text) => {
    expect(diffLines(text)).toBeUndefined();
  });
});

describe("the turn indicator", () => {
  it.each([
    [0, "0s"],
    [59_999, "59s"],
    [65_000, "1m 05s"],
    [3_599_000, "59m 59s"],
    [3_723_000, "1h 02m"],
  ])("%d ms reads %s", (ms, want) => expect(elapsedText(ms)).toBe(want));

  const words = (key: string) => (key === "chatWorking" ? "Working" : "Waiting for you");
  const turn = (verb: string, tokens = "") => ({ turn: { on: true, since: 1_000, verb, tokens } });
  it.each([
    ["a verb", turn("Thinking", "2.1k"), undefined, "Thinking… (1m 05s · 2.1k tokens)"],
    ["the verb Working", turn("Working"), undefined, "Working (1m 05s)"],
    ["no verb", turn(""), undefined, "Working (1m 05s)"],
    ["a sent message awaited", {}, 1_000, "Waiting for you (1m 05s)"],
    ["a turn that is over", { turn: { on: false, since: 0, verb: "x", tokens: "" } }, undefined, undefined],
  ])("%s", (_, state, sentAt, want) => {
    expect(turnLine(state as Pick<ConversationState, "turn">, sentAt, 66_000, words)).toBe(want);
  });
});

describe("the empty list's notice", () => {
  const agentRow = { agent: "claude", chat: "", running: true };
  const state = (fields: Partial<ConversationState>): ConversationState => ({ ...emptyConversation, ...fields });
  it.each([
    ["an agent starting", state({}), agentRow, 0, 119_000, { key: "chatStarting", name: "Claude Code" }],
    ["an agent without a chat after 120 s", state({}), agentRow, 0, 120_000, { key: "chatNoAgent", seeTerminal: true }],
    ["not yet, once the agent has a chat", state({ waiting: false, why: "not-yet" }), { ...agentRow, chat: "c" }, 0, 1, { key: "chatNotYet" }],
    ["no agent", state({ waiting: false, why: "no-agent" }), { agent: "", chat: "", running: true }, undefined, 1, { key: "chatNoAgent", seeTerminal: true }],
    ["updating", state({ waiting: false, why: "updating" }), undefined, undefined, 1, { key: "chatUpdating" }],
    ["failed", state({ waiting: false, why: "failed" }), undefined, undefined, 1, { key: "chatFailed" }],
    ["waiting", state({}), undefined, undefined, 1, { key: "chatLoading" }],
    ["a loaded empty conversation", state({ waiting: false }), undefined, undefined, 1, undefined],
  ])("%s", (_, s, row, firstSeen, now, want) => {
    expect(emptyNotice(s, row, firstSeen, now)).toEqual(want);
  });
  it("says nothing once there are items", () => {
    expect(
      emptyNotice(
        state({ why: "failed", items: [{ id: "a", kind: "agent", text: "", title: "", state: "", files: [], cut: false, code: "" }] }),
        undefined,
        undefined,
        0,
      ),
    ).toBeUndefined();
  });
});

describe("links and highlighting", () => {
  it.each([
    ["http://localhost:3000/x", "preview"],
    ["http://127.0.0.1:8080", "preview"],
    ["http://[::1]:5173/", "preview"],
    ["http://0.0.0.0/", "preview"],
    ["http://localhost.:80/", "preview"],
    ["https://example.org/a", "browser"],
    ["javascript:alert(1)", undefined],
    ["file:///etc/passwd", undefined],
    ["mailto:a@b.c", undefined],
    ["not a url", undefined],
  ])("%s opens in %s", (href, want) => expect(linkPlace(href)).toBe(want));

  it.each([
    [`${"x".repeat(99)}\n`.repeat(1_200), true],
    [`${"x".repeat(99)}\n`.repeat(1_200) + "x", false],
    [`${"y".repeat(5_000)}\nshort`, true],
    [`short\n${"y".repeat(5_001)}`, false],
  ])("a text of case %#", (text, want) => expect(highlightable(text)).toBe(want));
});

describe("the sign-in notice", () => {
  const note = { id: "n1", kind: "note" as const, text: "", title: "", state: "" as const, files: [], cut: false, code: "login" };
  const at = { pending: 0, agent: "claude", readOnly: false, acted: new Set<string>() };
  it.each([
    ["a last login note", {}, {}, { show: true, hideLast: true }],
    ["a message pending", {}, { pending: 1 }, { show: false, hideLast: false }],
    ["a question open", { asks: "Which?" }, {}, { show: false, hideLast: false }],
    ["a read-only computer", {}, { readOnly: true }, { show: false, hideLast: false }],
    ["a program that is no agent", {}, { agent: "vim" }, { show: false, hideLast: false }],
    ["acted on", {}, { acted: new Set(["n1"]) }, { show: false, hideLast: true }],
  ])("%s", (_, fields, more, want) => {
    expect(loginNotice({ items: [note], asks: "", choices: [], ...fields }, { ...at, ...more })).toEqual(want);
  });
  it("stands only for a last login note", () => {
    expect(loginNotice({ items: [note, { ...note, id: "a", kind: "agent", code: "" }], asks: "", choices: [] }, at)).toEqual({ show: false, hideLast: false });
  });
});
