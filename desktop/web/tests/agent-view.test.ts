// The agent-view functions as tables of the states the pages meet; settings
// and rows go through the readers first, as they do on the page.
import { describe, expect, it } from "vitest";

import {
  type ChatEntry,
  type ChatView,
  contextLabel,
  controlState,
  findModel,
  groupChanges,
  isModelMenu,
  isSessionModelMenu,
  modelLabel,
  normalizeChoice,
  type PendingChange,
  settingsConfirmed,
  usedPercent,
} from "../src/core/agent-view.js";
import { type AgentSettings, type ChatRow, readAgentSettings, readChatRow, readModelList, readTermRows, type TermRow } from "../src/core/records.js";

const settings = (value: Record<string, unknown>): AgentSettings => readAgentSettings(value) ?? {};

function view(change: Partial<ChatView> = {}): ChatView {
  return { waiting: false, why: "", agent: "claude", asks: "", about: "", choices: [], ...change };
}

const day = 1_767_225_600_000;

describe("usedPercent and contextLabel", () => {
  const cases: Array<[string, Record<string, unknown> | undefined, number | undefined, ReturnType<typeof contextLabel>]> = [
    ["no settings", undefined, undefined, undefined],
    ["nothing known", {}, undefined, undefined],
    ["the agent's percentage", { contextPercent: 42, contextUsed: 10, contextLimit: 100 }, 42, { percent: 42, text: "42%" }],
    ["contextPercent 100", { contextPercent: 100 }, 100, { percent: 100, text: "100%" }],
    ["a fraction of a percent", { contextPercent: 0.5 }, 0.5, { percent: 0.5, text: "0.5%" }],
    ["contextPercent 100.5 falls back to the count", { contextPercent: 100.5, contextUsed: 1_500, contextUpdatedAt: day }, undefined, { text: "1.5k" }],
    ["used of the limit", { contextUsed: 50_000, contextLimit: 200_000 }, 25, { percent: 25, text: "25%" }],
    ["used of the limit, rounded", { contextUsed: 1, contextLimit: 3 }, 33, { percent: 33, text: "33%" }],
    ["all of the limit", { contextUsed: 7, contextLimit: 7 }, 100, { percent: 100, text: "100%" }],
    ["more than the limit", { contextUsed: 8, contextLimit: 7, contextUpdatedAt: day }, undefined, { text: "8" }],
    ["contextLimit 0 and contextUsed 0", { contextUsed: 0, contextLimit: 0, contextUpdatedAt: day }, undefined, { text: "0" }],
    ["a count without its time", { contextUsed: 15_234, contextAt: day }, undefined, undefined],
    ["a limit without a count", { contextLimit: 100, contextUpdatedAt: day }, undefined, undefined],
  ];
  it.each(cases)("with %s", (_name, given, percent, label) => {
    const read = given && settings(given);
    expect(usedPercent(read)).toBe(percent);
    expect(contextLabel(read)).toStrictEqual(label);
  });

  it("takes a zero limit the caller made itself as no limit", () => {
    expect(usedPercent({ contextUsed: 0, contextLimit: 0 })).toBeUndefined();
  });

  it.each([
    [999, "999"],
    [1_000, "1k"],
    [15_234, "15.2k"],
    [999_949, "999.9k"],
    [999_960, "1M"],
    [1_234_567, "1.2M"],
    [25_000_000, "25M"],
  ])("writes %d tokens as %s", (used, text) => {
    expect(contextLabel(settings({ contextUsed: used, contextUpdatedAt: day }))).toStrictEqual({ text });
  });
});

describe("isModelMenu and isSessionModelMenu", () => {
  const titles: Array<[string, string, boolean]> = [
    ["asks", "Select model", true],
    ["asks", "  choose a model", true],
    ["asks", "SELECT THE MODEL", true],
    ["asks", "Choose effort level", true],
    ["asks", "Select reasoning effort for gpt-5", true],
    ["asks", "Select\tmodel", true],
    ["about", "Switch between models\n  Select model\nfor this session", true],
    ["asks", "Select models", false],
    ["asks", "Selected model", false],
    ["asks", "Please select model", false],
    ["asks", "Select a modelling tool", false],
    ["asks", "Select an effort", false],
    ["about", "Do you want to run ls?", false],
  ];
  it.each(titles)("reads %s %j as a picker: %s", (field, title, expected) => {
    expect(isModelMenu(view({ [field]: title }))).toBe(expected);
  });

  it.each(["claude-model", "model", "effort"])("takes menu %s in the settings as a picker", (menu) => {
    expect(isModelMenu(view({ settings: settings({ menu }) }))).toBe(true);
    expect(isModelMenu(view({ settings: settings({ model: "opus" }) }))).toBe(false);
  });

  const session: Array<[string, Record<string, unknown> | undefined, boolean]> = [
    ["Claude's session menu", { menu: "claude-model", sessionOnly: true, menuId: "m1" }, true],
    ["no menu id", { menu: "claude-model", sessionOnly: true }, false],
    ["not for the session only", { menu: "claude-model", sessionOnly: false, menuId: "m1" }, false],
    ["another menu", { menu: "model", sessionOnly: true, menuId: "m1" }, false],
    ["no settings", undefined, false],
  ];
  it.each(session)("%s is a session model menu: %s", (_name, given, expected) => {
    expect(isSessionModelMenu(given && settings(given))).toBe(expected);
  });
});

describe("controlState", () => {
  const [row] = readTermRows([{ id: "a", running: true, status: { state: "idle" } }]) as [TermRow];
  const at = (change: Partial<TermRow>): TermRow => ({ ...row, ...change });
  const picker = settings({ menu: "claude-model" });
  type Case = [string, TermRow | undefined, Partial<ChatView>, { connected?: boolean; readOnly?: boolean; busy?: boolean }, ReturnType<typeof controlState>];
  const cases: Case[] = [
    ["free", row, {}, {}, undefined],
    ["not connected, even read only", undefined, {}, { connected: false, readOnly: true }, "offline"],
    ["a failed chat", row, { why: "failed" }, {}, "offline"],
    ["read only without a row", undefined, {}, { readOnly: true }, "readOnly"],
    ["no row", undefined, {}, {}, "gone"],
    ["not running", at({ running: false }), {}, {}, "gone"],
    ["running and dead", readTermRows([{ running: true, dead: true }])[0], {}, {}, "gone"],
    ["dead as the caller wrote it", at({ dead: true }), {}, {}, "gone"],
    ["waiting for the first page", at({ state: "blocked" }), { waiting: true }, {}, "chatLoading"],
    ["updating", row, { why: "updating" }, {}, "chatLoading"],
    ["no agent", row, { why: "no-agent" }, {}, "chatLoading"],
    ["a permission prompt, even under a picker", at({ kind: "permission", state: "blocked" }), { settings: picker }, {}, "controlsAnswer"],
    ["a question", row, { asks: "Which database?" }, { busy: true }, "controlsAnswer"],
    ["a blocked row", at({ kind: "question", state: "blocked" }), {}, {}, "controlsAnswer"],
    ["a blocked row under a picker", at({ kind: "question", state: "blocked" }), { settings: picker }, {}, undefined],
    ["a picker's title as the question", row, { asks: "Select model" }, {}, undefined],
    ["a picker while busy", row, { asks: "Select model" }, { busy: true }, "controlsBusy"],
    ["pending messages", row, {}, { busy: true }, "controlsBusy"],
    ["a turn on", row, { turn: { on: true } }, {}, "controlsBusy"],
    ["a turn off", row, { turn: { on: false } }, {}, undefined],
    ["a working row", at({ state: "working" }), {}, {}, "controlsBusy"],
  ];
  it.each(cases)("gives %s", (_name, given, chat, flags, expected) => {
    const { connected = true, readOnly = false, busy = false } = flags;
    expect(controlState(given, view(chat), connected, readOnly, busy)).toBe(expected);
  });
});

describe("normalizeChoice and modelLabel", () => {
  it.each([
    ["  Opus 4.8 ✔ ", "opus 4.8"],
    ["✓ Sonnet", "sonnet"],
    ["Haiku ✔\uFE0F", "haiku"],
    ["GPT-5", "gpt-5"],
  ])("normalizes %j as %j", (given, expected) => {
    expect(normalizeChoice(given)).toBe(expected);
  });

  const labels: Array<[string, string]> = [
    ["Default (recommended)\nUse the default model (currently Opus 4.8) · $5/$25 per Mtok", "Agent default · Opus 4.8"],
    ["Default\nClaude Sonnet 4.6", "Agent default · Sonnet 4.6"],
    ["default (RECOMMENDED) ✔\nUse the default model (currently Claude Haiku 4.5)", "Agent default · Haiku 4.5"],
    ["Default\nUse the default model (currently Fable 5)", "Agent default · Fable 5"],
    ["Default (recommended)\nUse the default model", "Agent default"],
    ["Default\nUse the default model (currently GPT 5)", "Agent default"],
    ["Default", "Agent default"],
    ["Default model\nOpus 4.8", "Default model"],
    ["Opus\nOpus 4.8 · Most capable for complex work", "Opus 4.8"],
    ["Opus (current) ✔\nOpus 4.8 · Most capable", "Opus 4.8"],
    ["Sonnet (CURRENT)", "Sonnet"],
    ["Opus\nopus 4.8 · any case", "opus 4.8"],
    ["Opus\nOpus plan mode · thinks first", "Opus"],
    ["Sonnet\nOpus 4.8", "Sonnet"],
    ["Opus\nOpus 4" + "x".repeat(42), "Opus 4" + "x".repeat(42)],
    ["Opus\nOpus 4" + "x".repeat(43), "Opus"],
    ["✓ gpt-5-codex", "gpt-5-codex"],
  ];
  it.each(labels)("labels %j as %j", (label, expected) => {
    expect(modelLabel(label, "Agent default")).toBe(expected);
  });
});

describe("findModel", () => {
  const models = readModelList([
    { id: "gpt-5", name: "GPT-5" },
    { id: "opus", name: " Opus 4.8 " },
    { id: "Sonnet", name: "sonnet" },
    { id: "twin-a", name: "Twin" },
    { id: "twin-b", name: "twin" },
    { id: "case", name: "One" },
    { id: "CASE", name: "Two" },
  ]);
  const cases: Array<[string, string, string | undefined]> = [
    ["an id", "gpt-5", "gpt-5"],
    ["an id in another case", " GPT-5 ", "gpt-5"],
    ["a name in another case", "opus 4.8", "opus"],
    ["an id before a name", "sonnet", "Sonnet"],
    ["a name two models share but for case", "twin", undefined],
    ["an id two models share but for case", "case", undefined],
    ["an empty value", "", undefined],
    ["a blank value", "  ", undefined],
    ["nothing known", "haiku", undefined],
  ];
  it.each(cases)("finds by %s", (_name, wanted, id) => {
    expect(findModel(models, wanted)?.id).toBe(id);
  });

  it("keeps the first of two entries of one id, so that id still finds one", () => {
    const twice = readModelList([
      { id: "a", name: "First" },
      { id: "a", name: "Second" },
    ]);
    expect(findModel(twice, "a")?.name).toBe("First");
  });
});

describe("settingsConfirmed", () => {
  const models = readModelList([
    { id: "gpt-5", name: "GPT-5" },
    { id: "gpt-5-codex", name: "GPT-5 Codex" },
  ]);
  const codexBefore = settings({ codexTarget: "t1", model: "gpt-5", effort: "low", observedAt: 5 });
  const codexAsked: PendingChange = { action: "codex-settings", previous: codexBefore, models, model: "gpt-5-codex", effort: "high" };
  const codexNow = { codexTarget: "t1", model: "gpt-5-codex", effort: "high", observedAt: 6 };
  const codexView = (now: Record<string, unknown>, change: Partial<ChatView> = {}): ChatView => view({ agent: "codex", settings: settings(now), ...change });

  const choice = { n: 2, label: "Opus ✔\nOpus 4.8 · Most capable", marked: true };
  const applyBefore = settings({ model: "sonnet", menuEffort: "High", observedAt: 5 });
  const applyAsked: PendingChange = { action: "apply", previous: applyBefore, choice };

  const menuBefore = settings({ menu: "claude-model", sessionOnly: true, menuId: "m1", menuEffort: "low" });
  const menuNow = { menu: "claude-model", sessionOnly: true, menuId: "m2", menuEffort: "low" };
  const focus: PendingChange = { action: "model-focus", previous: menuBefore, choice: { n: 2, label: "Opus", marked: false } };
  const marked = [
    { n: 1, label: "Sonnet", marked: false },
    { n: 2, label: "Opus", marked: true },
  ];

  const same = settings({ model: "opus" });
  const cases: Array<[string, PendingChange, ChatView, boolean]> = [
    ["open while waiting", { action: "open" }, view({ waiting: true, asks: "Select model" }), false],
    ["open on a failed chat", { action: "open" }, view({ why: "failed", asks: "Select model" }), false],
    ["open with the picker up", { action: "open" }, view({ asks: "Select model" }), true],
    ["open without it", { action: "open" }, view(), false],
    ["cancel with the very settings asked on", { action: "model-cancel", previous: same }, view({ settings: same }), false],
    ["cancel without settings", { action: "model-cancel" }, view(), false],
    ["cancel with the picker gone", { action: "model-cancel", previous: same }, view({ settings: settings({ model: "opus" }) }), true],
    ["cancel with the picker still up", { action: "model-cancel", previous: same }, view({ settings: settings({ menu: "model" }) }), false],

    ["codex settings taken", codexAsked, codexView(codexNow), true],
    ["codex settings with the effort in capitals", codexAsked, codexView({ ...codexNow, effort: "HIGH" }), true],
    ["codex settings found by the model's name", codexAsked, codexView({ ...codexNow, model: "gpt-5 codex" }), true],
    ["codex settings on another agent", codexAsked, codexView(codexNow, { agent: "claude" }), false],
    ["codex settings under a picker", codexAsked, codexView({ ...codexNow, menu: "model" }), false],
    ["codex settings on another target", codexAsked, codexView({ ...codexNow, codexTarget: "t2" }), false],
    ["codex settings without a target", { ...codexAsked, previous: settings({ observedAt: 5 }) }, codexView({ ...codexNow, codexTarget: undefined }), false],
    ["codex settings not observed since", codexAsked, codexView({ ...codexNow, observedAt: 5 }), false],
    ["codex settings with the old model", codexAsked, codexView({ ...codexNow, model: "gpt-5" }), false],
    ["codex settings with another effort", codexAsked, codexView({ ...codexNow, effort: "medium" }), false],
    [
      "codex settings with no pending model",
      { action: "codex-settings", previous: codexBefore, models, effort: "high" },
      codexView({ ...codexNow, model: "nothing known" }),
      false,
    ],

    ["apply by the choice's name", applyAsked, view({ settings: settings({ model: "opus", effort: "high", observedAt: 6 }) }), true],
    ["apply by the choice's detail", applyAsked, view({ settings: settings({ model: "Opus 4.8", effort: "HIGH", observedAt: 6 }) }), true],
    ["apply with another model", applyAsked, view({ settings: settings({ model: "sonnet", effort: "high", observedAt: 6 }) }), false],
    ["apply with the effort changed", applyAsked, view({ settings: settings({ model: "opus", effort: "low", observedAt: 6 }) }), false],
    ["apply not observed since", applyAsked, view({ settings: settings({ model: "opus", effort: "high", observedAt: 5 }) }), false],
    [
      "apply without a choice",
      { action: "apply", previous: applyBefore },
      view({ settings: settings({ model: "opus", effort: "high", observedAt: 6 }) }),
      false,
    ],
    ["apply without a current model", applyAsked, view({ settings: settings({ effort: "high", observedAt: 6 }) }), false],
    ["apply under a picker", applyAsked, view({ asks: "Select model", settings: settings({ model: "opus", effort: "high", observedAt: 6 }) }), false],
    [
      "apply when nothing was observed before",
      { action: "apply", previous: settings({ model: "sonnet" }), choice },
      view({ settings: settings({ model: "opus" }) }),
      true,
    ],

    ["focus on the marked choice", focus, view({ settings: settings(menuNow), choices: marked }), true],
    ["focus with the choice not marked", focus, view({ settings: settings(menuNow), choices: [{ n: 2, label: "Opus", marked: false }] }), false],
    ["focus with another label at that number", focus, view({ settings: settings(menuNow), choices: [{ n: 2, label: "Haiku", marked: true }] }), false],
    ["focus in the same menu", focus, view({ settings: settings({ ...menuNow, menuId: "m1" }), choices: marked }), false],
    ["focus in a menu for every session", focus, view({ settings: settings({ ...menuNow, sessionOnly: false }), choices: marked }), false],
    ["effort moved", { action: "effort-right", previous: menuBefore }, view({ settings: settings({ ...menuNow, menuEffort: "medium" }) }), true],
    ["effort not moved", { action: "effort-left", previous: menuBefore }, view({ settings: settings(menuNow) }), false],
    ["effort gone from the menu", { action: "effort-left", previous: menuBefore }, view({ settings: settings({ ...menuNow, menuEffort: undefined }) }), false],
  ];
  it.each(cases)("%s: %s", (_name, pending, chat, expected) => {
    expect(settingsConfirmed(pending, chat)).toBe(expected);
  });
});

describe("groupChanges", () => {
  // Rows written short: "u1" a user row, "u1!" a cut one, "$a" a shell run
  // that went well, "t1:f,g" a tool row that went well with its files,
  // "x1:f" a failed one, "r1:f" a running one, "a1" an agent row.
  function row(short: string): ChatRow {
    const [head = "", files = ""] = short.split(":");
    const list = files === "" ? [] : files.split(",");
    const id = head.replace(/^\$|!$/g, "");
    if (head.startsWith("$")) return readChatRow({ id, kind: "tool", state: "ok", title: `$ ${id}`, files: list });
    const kinds: Record<string, Record<string, unknown>> = {
      u: { kind: "user", cut: head.endsWith("!") },
      a: { kind: "agent" },
      t: { kind: "tool", state: "ok", title: "Edit" },
      x: { kind: "tool", state: "failed", title: "Edit" },
      r: { kind: "tool", state: "running", title: "Edit" },
    };
    return readChatRow({ id, files: list, ...kinds[head.charAt(0)] });
  }
  function shape(entry: ChatEntry): string {
    if (Array.isArray(entry)) return `[${entry.map((inner) => inner.id).join(" ")}]`;
    if (entry.kind === "changes") return `changes ${entry.id} ${entry.files.join(",")}${entry.latest ? " latest" : ""}`;
    return entry.id;
  }
  const cases: Array<[string, string[], string[]]> = [
    ["three shell rows", ["u1", "$a", "$b", "$c"], ["u1", "[a b c]"]],
    ["a lone shell row", ["u1", "$a", "a1", "$b"], ["u1", "a", "a1", "b"]],
    ["two runs", ["$a", "$b", "a1", "$c", "$d"], ["[a b]", "a1", "[c d]"]],
    ["a turn of shell rows only", ["u1", "$a", "$b", "u2", "$c"], ["u1", "[a b]", "u2", "c"]],
    ["a turn's files", ["u1", "t1:a.ts,b.ts", "a1"], ["u1", "t1", "a1", "changes u1 a.ts,b.ts latest"]],
    ["two turns", ["u1", "t1:a.ts", "u2", "t2:b.ts"], ["u1", "t1", "changes u1 a.ts", "u2", "t2", "changes u2 b.ts latest"]],
    ["a quiet last turn", ["u1", "t1:a.ts", "u2", "a2"], ["u1", "t1", "changes u1 a.ts", "u2", "a2"]],
    ["files seen twice, in first-seen order", ["u1", "t1:b.ts,a.ts", "t2:a.ts,c.ts,b.ts"], ["u1", "t1", "t2", "changes u1 b.ts,a.ts,c.ts latest"]],
    ["blank file names", ["u1", "t1: ,a.ts"], ["u1", "t1", "changes u1 a.ts latest"]],
    ["failed and running tools", ["u1", "x1:a.ts", "r1:b.ts"], ["u1", "x1", "r1"]],
    ["a cut user row's turn", ["u1!", "t1:a.ts"], ["u1", "t1"]],
    ["a turn after a cut one", ["u1!", "t1:a.ts", "u2", "t2:b.ts"], ["u1", "t1", "u2", "t2", "changes u2 b.ts latest"]],
    ["files before any user row", ["t1:a.ts", "u1", "a1"], ["t1", "u1", "a1"]],
    ["a shell row with files", ["u1", "$a:a.ts", "$b"], ["u1", "a", "b", "changes u1 a.ts latest"]],
    ["no rows", [], []],
  ];
  it.each(cases)("groups %s", (_name, rows, expected) => {
    expect(groupChanges(rows.map(row)).map(shape)).toEqual(expected);
  });

  it("leaves the rows as they were", () => {
    const rows = Object.freeze(["u1", "$a", "$b", "t1:a.ts"].map((short) => Object.freeze(row(short))));
    const [user, group] = groupChanges(rows);
    expect(user).toBe(rows[0]);
    expect(group).toEqual([rows[1], rows[2]]);
  });

  it("does not take a title without the blank after the dollar for a shell command", () => {
    const rows = [row("u1"), readChatRow({ id: "s", kind: "tool", state: "ok", title: "$ls" }), row("$b")];
    expect(groupChanges(rows).map(shape)).toEqual(["u1", "s", "b"]);
  });
});
