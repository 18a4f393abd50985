// The pure rules of sending: what a draft becomes, how `say` answers turn
// into results and notices, how sent messages find their user items, and
// when one counts as not taken.
import { describe, expect, it } from "vitest";

import type { ChatRow } from "../src/core/records.js";
import { elapsedText } from "../src/model/conversation-view.js";
import { type Pending, matchPending, notTaken, pendingLabel, type TurnFacts, textsMatch } from "../src/messages/pending.js";
import {
  type AttachedFile,
  commandOf,
  isSettingsCommand,
  isSlashText,
  messageText,
  putBack,
  sayOutcome,
  shellQuote,
  slashMenu,
} from "../src/messages/rules.js";

const file = (path: string, seq = 1): AttachedFile => ({ name: path.split("/").at(-1) ?? "", path, seq });
const user = (id: string, text: string): ChatRow => ({ id, kind: "user", text, title: "", state: "", files: [], cut: false, code: "" });
const agent = (id: string): ChatRow => ({ ...user(id, "done"), kind: "agent" });
const pending = (id: string, text: string, more: Partial<Pending> = {}): Pending => ({
  id,
  text,
  at: 1_000,
  typed: true,
  unsure: false,
  seen: [],
  after: "",
  queued: false,
  from: { draft: text, files: [] },
  ...more,
});

describe("the shell form of an attached path", () => {
  it.each([
    ["/home/me/uploads/0a1b2c3d4e-shot.png", "/home/me/uploads/0a1b2c3d4e-shot.png"],
    ["/tmp/a+b,c:d@e%f~g_h-i.j", "/tmp/a+b,c:d@e%f~g_h-i.j"],
    ["/tmp/my file.txt", "'/tmp/my file.txt'"],
    ["/tmp/it's", "'/tmp/it'\\''s'"],
    ["/tmp/$HOME;rm", "'/tmp/$HOME;rm'"],
    ["/tmp/é", "'/tmp/é'"],
  ])("%s is written %s", (path, quoted) => {
    expect(shellQuote(path)).toBe(quoted);
  });

  it("puts the paths before the draft, joined by blanks and trimmed", () => {
    expect(messageText("look at these \n", [file("/up/a b.png"), file("/up/c.png", 2)])).toBe("'/up/a b.png' /up/c.png look at these");
    expect(messageText("", [file("/up/c.png")])).toBe("/up/c.png");
  });
});

describe("commands and settings", () => {
  it.each([
    ["/model", true],
    ["  /MODEL gpt", true],
    ["/models", true],
    ["/effort high", true],
    ["/compact", true],
    ["/permissions", true],
    ["/approvals\n", true],
    ["/modelx", false],
    ["please /model", false],
    ["/clear", false],
  ])("%j is a settings command: %s", (draft, settings) => {
    expect(isSettingsCommand(draft)).toBe(settings);
  });

  it.each([
    ["claude", "/clear", "/clear"],
    ["claude", " /clear and start on the parser ", "/clear"],
    ["claude", "/compact keep the test names", "/compact"],
    ["claude", "/compact keep\nthe names", undefined],
    ["claude", "/status now", undefined],
    ["claude", "/new", undefined],
    ["codex", "/new", "/new"],
    ["opencode", "/models", "/models"],
    ["", "/clear", undefined],
  ])("for %s, %j is the command %s", (agentId, draft, command) => {
    expect(commandOf(agentId, draft)?.text).toBe(command);
  });

  it.each([
    ["/foo", true],
    ["/review:deep more", true],
    ["/a.b-c\tx", true],
    ["/", false],
    ["/ foo", false],
    ["/foo!", false],
    ["hi /foo", false],
  ])("%j is a slash text: %s", (draft, slash) => {
    expect(isSlashText(draft)).toBe(slash);
  });

  it("offers the agent's commands that begin with a one-word draft", () => {
    expect(slashMenu("claude", "/c").map((command) => command.text)).toEqual(["/clear", "/compact", "/context"]);
    expect(slashMenu("claude", "/c x")).toEqual([]);
    expect(slashMenu("opencode", "/mo").map((command) => command.text)).toEqual(["/models"]);
    expect(slashMenu("shell", "/")).toEqual([]);
  });
});

describe("the answers of say", () => {
  it.each([
    [{ why: "" }, "sent", undefined, false],
    [{ why: "unsure" }, "unsure", "chatCheckDelivery", false],
    [{ error: "The computer did not answer." }, "unsure", "chatCheckDelivery", true],
    [{ error: "The connection ended." }, "unsure", "chatCheckDelivery", true],
    [{ error: "stream closed" }, "unsure", "chatCheckDelivery", true],
    [{ error: "connection lost" }, "unsure", "chatCheckDelivery", true],
    [{ why: "draft" }, "held", "chatHeldDraft", false],
    [{ why: "asks" }, "held", "chatHeldAsks", false],
    [{ why: "updating" }, "held", "chatHeldUpdating", false],
    [{ why: "stuck" }, "held", "chatHeldStuck", false],
    [{ why: "no-agent" }, "held", "chatNoAgent", false],
    [{ why: "busy" }, "held", "chatNotSent", false],
    [{ error: "This computer is read only." }, "held", "chatNotSent", false],
    ["no-client", "held", "lost", false],
  ] as const)("%j gives %s with %s", (answer, result, key, lost) => {
    const outcome = sayOutcome(answer, "Claude Code");
    expect(outcome.result).toBe(result);
    expect(outcome.notice && "key" in outcome.notice ? outcome.notice.key : undefined).toBe(key);
    expect(outcome.lost).toBe(lost);
  });

  it("names the reason and the agent in their notices", () => {
    expect(sayOutcome({ why: "busy" }, "Codex").notice).toEqual({ key: "chatNotSent", values: { reason: "busy" } });
    expect(sayOutcome({ error: "terminal gone" }, "Codex").notice).toEqual({ key: "chatNotSent", values: { reason: "terminal gone" } });
    expect(sayOutcome({ why: "stuck" }, "Codex").notice).toEqual({ key: "chatHeldStuck", values: { agent: "Codex" } });
  });
});

it("puts a failed message back before what the composer holds", () => {
  const back = { draft: "first", files: [file("/up/a", 1)] };
  expect(putBack({ draft: "  ", files: [] }, back)).toEqual({ draft: "first", files: [file("/up/a", 1)] });
  expect(putBack({ draft: "second", files: [file("/up/b", 2)] }, back)).toEqual({
    draft: "first\nsecond",
    files: [file("/up/a", 1), file("/up/b", 2)],
  });
});

describe("matching a sent text to a user item", () => {
  const long = "x".repeat(2500);
  const shot = "/home/me/.corvanel/uploads/0123456789-shot.png";
  it.each([
    ["the same text", pending("p", "fix the test"), "fix the test", true],
    ["white space runs collapsed", pending("p", "fix  the\n\ttest"), "fix the test", true],
    ["another text", pending("p", "fix the test"), "fix the build", false],
    ["equal in the first 2000 characters", pending("p", `${long}a`), `${long}b`, true],
    ["differing early", pending("p", `a${long}`), `b${long}`, false],
    [
      "the upload's path seen as an image marker",
      pending("p", `${shot} what is this`, { from: { draft: "what is this", files: [file(shot)] } }),
      "[Image #1] what is this",
      true,
    ],
    ["an image marker without uploads sent", pending("p", "what is this"), "[Image #1] what is this", false],
    ["the sent text after a line break", pending("p", "go on"), "[pasted earlier]\ngo on  \n", true],
    ["the sent text without a line break before", pending("p", "go on"), "please go on", false],
  ])("%s: %s", (_, sent, item, matches) => {
    expect(textsMatch(sent, item)).toBe(matches);
  });

  it("claims two new items for the same text sent twice, never the older identical one", () => {
    const items = [user("u1", "again"), agent("a1")];
    const first = pending("p1", "again", { seen: ["u1"], after: "a1" });
    const second = pending("p2", "again", { seen: ["u1"], after: "a1", at: 2_000 });
    expect(matchPending([first, second], items)).toBeUndefined();
    const one = matchPending([first, second], [...items, user("u2", "again")]);
    expect(one?.pending.map((message) => [message.id, message.seen])).toEqual([["p2", ["u1", "u2"]]]);
    expect(one?.took).toBe(1_000);
    const both = matchPending(one!.pending, [...items, user("u2", "again"), agent("a2"), user("u3", "again")]);
    expect(both?.pending).toEqual([]);
    expect(both?.took).toBe(2_000);
  });

  it("looks through every item when the one it was sent after is gone", () => {
    const message = pending("p", "hello", { after: "gone" });
    expect(matchPending([message], [user("u1", "hello")])?.pending).toEqual([]);
    expect(matchPending([{ ...message, after: "a1" }], [user("u1", "hello"), agent("a1")])).toBeUndefined();
  });
});

describe("waiting", () => {
  const facts = (more: Partial<TurnFacts> = {}): TurnFacts => ({
    turnOn: false,
    hasTurnRecord: true,
    lastIsUser: false,
    canChat: true,
    promptOpen: false,
    ...more,
  });
  it.each([
    ["a turn record, at 25 s", {}, 26_000, 25_001, "p"],
    ["a turn record, before 25 s", {}, 26_000, 25_000, undefined],
    ["no turn record, at 8 s", { hasTurnRecord: false }, 9_000, 8_001, "p"],
    ["no turn record, before 8 s", { hasTurnRecord: false }, 9_000, 8_000, undefined],
    ["counted from the end of the last turn", { turnEnded: 20_000 }, 45_000, 25_001, undefined],
    ["while a turn is on", { turnOn: true }, 60_000, 60_000, undefined],
    ["while a prompt is open", { promptOpen: true }, 60_000, 60_000, undefined],
    ["when the terminal cannot chat", { canChat: false }, 60_000, 60_000, undefined],
  ])("%s", (_, more, now, age, late) => {
    const message = pending("p", "hi", { at: now - age });
    expect(notTaken(facts(more), [message], now)?.id).toBe(late);
  });

  it("does not count an unsure or untyped message as not taken", () => {
    expect(notTaken(facts(), [pending("a", "x", { unsure: true }), pending("b", "y", { typed: false })], 60_000)).toBeUndefined();
  });

  it.each([
    ["sending at first", { typed: false }, false, 2_999, { kind: "sending" }],
    ["sending with its time from 3 s", { typed: false }, false, 3_000, { kind: "sending", elapsed: 3_000 }],
    ["still sending from 10 s", { typed: false }, false, 10_000, { kind: "slow", elapsed: 10_000 }],
    ["queued while the turn is on", { queued: true }, true, 0, { kind: "queued" }],
    ["nothing once the turn is over", { queued: true }, false, 0, { kind: "none" }],
    ["unsure", { unsure: true, typed: false }, false, 0, { kind: "unsure" }],
  ])("%s", (_, more, turnOn, age, label) => {
    expect(pendingLabel(pending("p", "x", { at: 1_000, ...more }), turnOn, 1_000 + age)).toEqual(label);
  });

  it.each([
    [0, "0s"],
    [59_999, "59s"],
    [65_000, "1m 05s"],
    [3_599_000, "59m 59s"],
    [3_725_000, "1h 02m"],
  ])("%i ms reads %s", (ms, shown) => {
    expect(elapsedText(ms)).toBe(shown);
  });
});
