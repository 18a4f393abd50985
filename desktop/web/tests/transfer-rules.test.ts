// Fork and hand-off rules as tables: when the sheet may act (a turn, a
// question, a moved folder or another agent hold it), the excerpt (cut at
// 2400 code points with "…", slash commands, notes and uploads left out),
// the targets, and the draft written into the new terminal's saved store.
import { describe, expect, it } from "vitest";

import { emptyConversation } from "../src/model/conversation-state.js";
import { type ChatRow, readChatRow } from "../src/core/records.js";
import { type ReadyFacts, excerpt, handOffTargets, lastUser, transferReady, writeDraft } from "../src/transfer/transfer-rules.js";

const item = (id: string, kind: string, text: string, over: Record<string, unknown> = {}): ChatRow => readChatRow({ id, kind, text, ...over });

describe("transferReady", () => {
  const base: ReadyFacts = {
    hasClient: true,
    readOnly: false,
    row: { running: true, dead: false, cwd: "/p", chat: "claude", state: "done" },
    noted: { chat: "claude", cwd: "/p" },
    conversation: { ...emptyConversation, waiting: false, agent: "claude" },
  };
  const row = base.row!;
  it.each<[string, Partial<ReadyFacts>, boolean]>([
    ["an idle conversation", {}, true],
    ["no client", { hasClient: false }, false],
    ["a read-only computer", { readOnly: true }, false],
    ["a gone terminal", { row: undefined }, false],
    ["a dead one", { row: { ...row, dead: true } }, false],
    ["the folder changed", { row: { ...row, cwd: "/elsewhere" } }, false],
    ["another agent's conversation now", { row: { ...row, chat: "codex" } }, false],
    ["still loading", { conversation: { ...base.conversation, waiting: true } }, false],
    ["a turn on", { conversation: { ...base.conversation, turn: { on: true, since: 0, verb: "", tokens: "" } } }, false],
    ["the turn ended", { conversation: { ...base.conversation, turn: { on: false, since: 0, verb: "", tokens: "" } } }, true],
    ["a question open", { conversation: { ...base.conversation, asks: "Which?" } }, false],
    ["working", { row: { ...row, state: "working" } }, false],
    ["blocked", { row: { ...row, state: "blocked" } }, false],
  ])("%s", (_, over, ready) => expect(transferReady({ ...base, ...over })).toBe(ready));
});

describe("excerpt", () => {
  const long = "é".repeat(2999) + "😀";
  it.each<[string, ChatRow[], string]>([
    ["no user message", [item("a", "agent", "hi")], ""],
    [
      "the last user message and the agent's answer",
      [item("u1", "user", "old"), item("u2", "user", "  fix the build \n"), item("a", "agent", "Done.")],
      "User\nfix the build\n\nClaude Code\nDone.",
    ],
    ["the agent answered before the last message", [item("a", "agent", "Done."), item("u", "user", "and now?")], "User\nand now?"],
    [
      "a slash command is left out",
      [item("u1", "user", "add tests"), item("a", "agent", "Added."), item("u2", "user", "  /compact")],
      "User\nadd tests\n\nClaude Code\nAdded.",
    ],
    ["an upload is left out", [item("u1", "user", "first"), item("u2", "user", "look /home/d/uploads/0123456789-shot.png")], "User\nfirst"],
    ["a note with a code is left out", [item("u", "user", "go"), item("n", "note", "", { code: "interrupted" })], "User\ngo"],
    ["a blank agent answer is left out", [item("u", "user", "go"), item("a", "agent", "  ")], "User\ngo"],
    ["a cut message ends with …", [item("u", "user", "the start", { cut: true })], "User\nthe start…"],
    ["3000 code points are cut to 2400 and end with …", [item("u", "user", long)], `User\n${"é".repeat(2400)}…`],
    ["2400 exactly stay whole", [item("u", "user", "x".repeat(2400))], `User\n${"x".repeat(2400)}`],
  ])("%s", (_, items, want) => expect(excerpt(items, "claude", "User")).toBe(want));

  it("counts whole code points: an emoji at the cut is kept or dropped whole", () => {
    const text = `${"a".repeat(2399)}😀😀`;
    expect(excerpt([item("u", "user", text)], "claude", "User")).toBe(`User\n${"a".repeat(2399)}😀…`);
  });

  it("a fork starts from the last user message that is no command", () => {
    expect(lastUser([item("u1", "user", "real"), item("u2", "user", "/model")])?.id).toBe("u1");
    expect(lastUser([item("a", "agent", "x")])).toBeUndefined();
  });
});

it.each([
  [["claude", "codex", "opencode", "aider"], "claude", ["codex", "opencode"]],
  [["claude"], "claude", []],
])("hand-off targets of %o from %s", (installed, own, want) => expect(handOffTargets(installed, own)).toEqual(want));

describe("writeDraft", () => {
  const store = (initial: Record<string, string> = {}) => {
    const values = new Map(Object.entries(initial));
    return { getItem: (k: string) => values.get(k) ?? null, setItem: (k: string, v: string) => void values.set(k, v), values };
  };
  it("writes the store's saved form for a new terminal", () => {
    const s = store();
    writeDraft(s, "t9", "User\nhello");
    expect(JSON.parse(s.values.get("corvanel.chat.t9")!)).toEqual({ draft: "User\nhello", files: [], pending: [], staged: [] });
  });
  it("keeps what a saved copy already holds, and replaces one that is not an object", () => {
    const s = store({
      "corvanel.chat.t9": JSON.stringify({ draft: "old", files: [{ name: "a", path: "/a", seq: 1 }], pending: [], staged: [] }),
      "corvanel.chat.t8": "[1]",
    });
    writeDraft(s, "t9", "new");
    writeDraft(s, "t8", "fresh");
    expect(JSON.parse(s.values.get("corvanel.chat.t9")!)).toEqual({ draft: "new", files: [{ name: "a", path: "/a", seq: 1 }], pending: [], staged: [] });
    expect(JSON.parse(s.values.get("corvanel.chat.t8")!)).toEqual({ draft: "fresh", files: [], pending: [], staged: [] });
  });
});
