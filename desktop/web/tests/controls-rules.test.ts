// The model, effort and permission controls' rules as tables: efforts per
// agent and model, where the model button leads, the busy reason, the
// Codex panel's choices and verdict, the details card's figures, and one
// change's life until the snapshot confirms it or 8 s pass.
import { describe, expect, it } from "vitest";

import { type ChatView, contextLabel, usedPercent } from "../src/core/agent-view.js";
import { type AgentSettings, type ModelInfo, readAgentSettings, readModelList } from "../src/core/records.js";
import {
  type ActionState,
  type RouteFacts,
  busyReason,
  codexChoices,
  codexPreselect,
  codexVerdict,
  contextFact,
  costText,
  effortLabel,
  effortsFor,
  handles,
  noAction,
  panelStale,
  panelWatch,
  reduceAction,
  route,
} from "../src/controls/controls-rules.js";

const settings = (value: Record<string, unknown>): AgentSettings => readAgentSettings(value) ?? {};
const chat = (over: Partial<ChatView> = {}): ChatView => ({ waiting: false, why: "", agent: "claude", asks: "", about: "", choices: [], ...over });
const row = (over: Partial<{ running: boolean; dead: boolean; kind: string; state: string }> = {}) => ({
  running: true,
  dead: false,
  kind: "",
  state: "idle",
  ...over,
});

describe("effortsFor", () => {
  const models = readModelList([
    { id: "gpt-plain", name: "Plain" },
    { id: "gpt-some", name: "Some", efforts: ["high", "low", "ultra", "bogus"] },
    { id: "gpt-none", name: "None", efforts: [] },
  ]);
  it.each<[string, ModelInfo | undefined, string[]]>([
    ["codex", models[0], ["low", "medium", "high", "xhigh"]],
    ["codex", undefined, ["low", "medium", "high", "xhigh"]],
    ["codex", models[1], ["low", "high", "ultra"]],
    ["codex", models[2], []],
    ["claude", undefined, ["low", "medium", "high", "xhigh", "max"]],
    ["opencode", undefined, []],
  ])("%s with %o offers %o", (agent, model, want) => {
    expect(effortsFor(agent, model)).toEqual(want);
  });
  it.each([
    ["xhigh", "xHigh"],
    ["medium", "Medium"],
    ["persistent", "Persistent"],
  ])("%s reads %s", (effort, label) => expect(effortLabel(effort)).toBe(label));
});

describe("route", () => {
  const free: RouteFacts = {
    agent: "claude",
    chatAgent: "claude",
    settings: undefined,
    reason: undefined,
    underWay: false,
    menuOnScreen: false,
    panelOpen: false,
  };
  it.each<[string, Parameters<typeof route>[0], Partial<RouteFacts>, ReturnType<typeof route>]>([
    ["busy", "model", { reason: "controlsBusy" }, { to: "details" }],
    ["an action under way", "model", { underWay: true }, { to: "details" }],
    ["a menu on screen", "model", { menuOnScreen: true }, { to: "details" }],
    ["a panel open", "model", { panelOpen: true }, { to: "details" }],
    ["Claude Code", "model", {}, { to: "send", text: "/model", waits: true, terminal: false }],
    ["Codex without a target", "model", { agent: "codex", chatAgent: "codex" }, { to: "send", text: "/model", waits: true, terminal: false }],
    ["Codex with a target", "model", { agent: "codex", chatAgent: "codex", settings: settings({ codexTarget: "thread-1" }) }, { to: "codex" }],
    [
      "a target but not a Codex chat",
      "model",
      { agent: "codex", chatAgent: "", settings: settings({ codexTarget: "thread-1" }) },
      { to: "send", text: "/model", waits: true, terminal: false },
    ],
    ["OpenCode", "model", { agent: "opencode", chatAgent: "opencode" }, { to: "send", text: "/models", waits: false, terminal: true }],
    ["compact", "compact", {}, { to: "compact" }],
    ["compact while busy", "compact", { reason: "controlsBusy" }, { to: "compact" }],
    ["status", "status", {}, { to: "send", text: "/status", waits: false, terminal: true }],
    ["usage", "usage", {}, { to: "send", text: "/usage", waits: false, terminal: true }],
    ["Codex has no usage", "usage", { agent: "codex" }, { to: "details" }],
  ])("%s: %s", (_, command, over, want) => {
    expect(route(command, { ...free, ...over })).toEqual(want);
  });

  // What the composer hands over: the agent's own commands the controls have buttons for, nothing else.
  it.each<[string, string, boolean]>([
    ["claude", "context", true],
    ["codex", "context", false],
    ["opencode", "model", true],
    ["claude", "new", false],
    ["opencode", "undo", false],
    ["claude", "login", false],
    ["", "status", false],
  ])("%s hands %s to the controls: %s", (agent, command, want) => {
    expect(handles(agent, command)).toBe(want);
  });
});

describe("busyReason", () => {
  it.each<[string, Parameters<typeof busyReason>, string | undefined]>([
    ["offline", [row(), chat(), false, false, false], "offline"],
    ["read only", [row(), chat(), true, true, false], "readOnly"],
    ["gone", [undefined, chat(), true, false, false], "gone"],
    ["loading", [row(), chat({ waiting: true }), true, false, false], "chatLoading"],
    ["a question", [row(), chat({ asks: "Which?" }), true, false, false], "controlsAnswer"],
    ["a model menu is no question", [row(), chat({ asks: "Select model" }), true, false, false], undefined],
    ["pending messages", [row(), chat(), true, false, true], "controlsBusy"],
    ["a turn", [row(), chat({ turn: { on: true } }), true, false, false], "controlsBusy"],
    ["working", [row({ state: "working" }), chat(), true, false, false], "controlsBusy"],
    ["free", [row(), chat(), true, false, false], undefined],
  ])("%s", (_, args, want) => expect(busyReason(...args)).toBe(want));
});

describe("the Codex panel", () => {
  const models = readModelList([
    { id: "gpt-5", name: "GPT-5" },
    { id: "gpt-5-mini", name: "GPT-5", efforts: ["low"] },
    { id: "gpt-odd", name: "Odd", efforts: ["bogus"] },
  ]);
  it("lists the models with an effort, a shared name with its id, and without its own list the four plain efforts", () => {
    expect(codexChoices(models)).toEqual([
      { id: "gpt-5", label: "GPT-5 · gpt-5", efforts: ["low", "medium", "high", "xhigh"] },
      { id: "gpt-5-mini", label: "GPT-5 · gpt-5-mini", efforts: ["low"] },
    ]);
  });
  it("preselects the current model by id and the effort in lower case", () => {
    expect(codexPreselect(models, settings({ model: "GPT-5-MINI", effort: "Low" }))).toEqual({ model: "gpt-5-mini", effort: "low" });
    expect(codexPreselect(models, settings({ model: "GPT-5" }))).toEqual({ model: "gpt-5", effort: "" });
    // By name two models match, so none is preselected.
    expect(
      codexPreselect(
        readModelList([
          { id: "a", name: "Same" },
          { id: "b", name: "same" },
        ]),
        settings({ model: "Same" }),
      ),
    ).toEqual({ model: "", effort: "" });
  });
  const choices = codexChoices(models);
  const start = { model: "gpt-5", effort: "high" };
  it.each([
    ["nothing changed", start, { apply: false, incompatible: false }],
    ["another effort", { model: "gpt-5", effort: "low" }, { apply: true, incompatible: false }],
    ["an effort the model lacks", { model: "gpt-5-mini", effort: "high" }, { apply: false, incompatible: true }],
    ["a model no longer listed", { model: "gpt-odd", effort: "high" }, { apply: false, incompatible: false }],
  ])("%s", (_, selected, want) => expect(codexVerdict(choices, start, selected)).toEqual(want));

  it.each<[string, Partial<ChatView & { historyRevision: number }>, Partial<{ state: string; running: boolean }>, boolean, boolean]>([
    ["nothing moved", {}, {}, false, false],
    ["a model menu came up", { settings: settings({ codexTarget: "t", model: "gpt-5", menu: "model" }) }, {}, false, true],
    ["a question came up", { asks: "Allow?" }, {}, false, true],
    ["loading", { waiting: true }, {}, false, true],
    ["read only", {}, {}, true, true],
    ["blocked", {}, { state: "blocked" }, false, true],
    ["stopped", {}, { running: false }, false, true],
    ["a reset", { historyRevision: 2 }, {}, false, true],
    ["another model", { settings: settings({ codexTarget: "t", model: "gpt-5-mini" }) }, {}, false, true],
    ["another target", { settings: settings({ codexTarget: "u", model: "gpt-5" }) }, {}, false, true],
  ])("closes when %s: %s", (_, over, rowOver, readOnly, stale) => {
    const base = { ...chat({ agent: "codex", settings: settings({ codexTarget: "t", model: "gpt-5" }) }), historyRevision: 1 };
    const opened = panelWatch("client", "t1", base, row(), false);
    expect(panelStale(opened, panelWatch("client", "t1", { ...base, ...over }, row(rowOver), readOnly))).toBe(stale);
  });
});

describe("the details card's figures", () => {
  it.each<[string, Record<string, unknown>, string, string | undefined]>([
    ["1234567 tokens with contextUpdatedAt", { contextUsed: 1234567, contextUpdatedAt: 1_700_000_000_000 }, "1,234,567 tokens", "1.2M"],
    ["used and limit give a percentage", { contextUsed: 1200, contextLimit: 200000, contextUpdatedAt: 5 }, "1% used", "1%"],
    ["used over the limit", { contextUsed: 300000, contextLimit: 200000, contextUpdatedAt: 5 }, "300,000 / 200,000 tokens", "300k"],
    ["a percentage with the agent's text", { contextPercent: 42, contextDisplay: "84k/200k" }, "42% used · 84k/200k", "42%"],
    ["only contextAt", { contextUsed: 500, contextAt: 5 }, "500", undefined],
    ["nothing", {}, "", undefined],
  ])("%s", (_, raw, fact, short) => {
    const s = settings(raw);
    expect(contextFact(s, usedPercent(s), (p) => `${p}% used`)).toBe(fact);
    expect(contextLabel(s)?.text).toBe(short);
  });
  it.each([
    [1.5, "$1.50"],
    [0.0123456789, "$0.012346"],
    [12, "$12.00"],
  ])("%d dollars read %s", (usd, want) => expect(costText(usd)).toBe(want));
});

describe("one change until it is confirmed", () => {
  const before = settings({ codexTarget: "t", model: "gpt-5", effort: "high", observedAt: 10 });
  const models = readModelList([{ id: "gpt-5", name: "GPT-5" }]);
  const started = reduceAction(noAction, { t: "start", pending: { action: "codex-settings", previous: before, models, model: "gpt-5", effort: "low" } });
  const codexChat = (s: AgentSettings): ChatView => chat({ agent: "codex", settings: s });

  it("waits, and the snapshot showing the change ends it", () => {
    expect(started.notice).toEqual({ t: "waiting" });
    const sameAgain = reduceAction(started, { t: "chat", chat: codexChat({ ...before }) });
    expect(sameAgain.pending).toBeDefined();
    const done = reduceAction(started, { t: "chat", chat: codexChat({ ...before, effort: "low", observedAt: 11 }) });
    expect(done).toEqual({ seq: started.seq });
  });
  it("a request that went through but is not in the snapshot 8 s later is unconfirmed", () => {
    const finished = reduceAction(started, { t: "finished", seq: started.seq, now: 1_000 });
    expect(reduceAction(finished, { t: "tick", now: 8_999 }).notice).toEqual({ t: "waiting" });
    const late = reduceAction(finished, { t: "tick", now: 9_000 });
    expect(late.notice).toEqual({ t: "unconfirmed" });
    expect(late.pending).toBeUndefined();
    // Still running requests never time out: the 8 s count from the answer.
    expect(reduceAction(started, { t: "tick", now: 1e9 }).notice).toEqual({ t: "waiting" });
  });
  it("an older action's outcome counts for nothing; an error or a held command ends the current one", () => {
    const newer = reduceAction(started, { t: "start", pending: { action: "open" } });
    for (const event of [
      { t: "failed", seq: started.seq, message: "boom" },
      { t: "held", seq: started.seq },
      { t: "finished", seq: started.seq, now: 0 },
    ] as const) {
      expect(reduceAction(newer, event)).toBe(newer);
    }
    expect(reduceAction(newer, { t: "failed", seq: newer.seq, message: "boom" })).toEqual<ActionState>({
      seq: newer.seq,
      notice: { t: "error", message: "boom" },
    });
    expect(reduceAction(newer, { t: "held", seq: newer.seq })).toEqual<ActionState>({ seq: newer.seq });
  });
  it("an open action ends once a model menu is on screen", () => {
    const open = reduceAction(noAction, { t: "start", pending: { action: "open", previous: undefined } });
    expect(reduceAction(open, { t: "chat", chat: chat() }).pending).toBeDefined();
    expect(reduceAction(open, { t: "chat", chat: chat({ settings: settings({ menu: "claude-model" }) }) }).pending).toBeUndefined();
  });
});
