// The launch options a start may carry, and the past conversations' pages.
import { describe, expect, it } from "vitest";

import type { ModelInfo } from "../src/core/records.js";
import { effortsFor } from "../src/controls/controls-rules.js";
import {
  type Catalogue,
  type LaunchChoice,
  NO_CHOICE,
  catalogueFailure,
  choiceValid,
  filterPast,
  launchFields,
  mergePast,
  modelLabels,
} from "../src/desk/launch-rules.js";

const sonnet: ModelInfo = { id: "sonnet", name: "Sonnet", efforts: ["high", "low"] };
const opus: ModelInfo = { id: "opus", name: "Opus" };
const loaded: Catalogue = { state: "loaded", models: [sonnet, opus] };
const failed: Catalogue = { state: "failed", message: "could not read local model choices" };
const pick = (over: Partial<LaunchChoice>): LaunchChoice => ({ ...NO_CHOICE, ...over });

describe("launch options", () => {
  it.each([
    ["claude", sonnet, ["low", "high"]],
    ["claude", opus, ["low", "medium", "high", "xhigh", "max"]],
    ["codex", { id: "g", name: "G" }, ["low", "medium", "high", "xhigh"]],
    ["codex", { id: "g", name: "G", efforts: ["ultra", "low", "bogus"] }, ["low", "ultra"]],
    ["claude", undefined, ["low", "medium", "high", "xhigh", "max"]],
  ])("%s with %j offers %j in the agent's order", (agent, model, efforts) => {
    expect(effortsFor(agent, model)).toEqual(efforts);
  });

  it.each<[string, string, Catalogue, Partial<LaunchChoice>, boolean]>([
    ["nothing chosen, loaded", "claude", loaded, {}, true],
    ["a listed model with an effort it offers", "claude", loaded, { model: "sonnet", effort: "high" }, true],
    ["an effort the model does not offer", "claude", loaded, { model: "sonnet", effort: "max" }, false],
    ["a model no longer listed", "claude", loaded, { model: "haiku" }, false],
    ["an effort without a model", "claude", loaded, { effort: "max" }, true],
    ["a permission of the agent", "claude", loaded, { permission: "acceptEdits" }, true],
    ["another agent's permission", "claude", loaded, { permission: "on-request" }, false],
    ["nothing chosen after a failed load", "claude", failed, {}, true],
    ["a permission after a failed load", "claude", failed, { permission: "plan" }, false],
    ["nothing chosen while loading", "claude", { state: "loading" }, {}, false],
  ])("%s: valid %s", (_, agent, catalogue, choice, valid) => {
    expect(choiceValid(agent, catalogue, pick(choice))).toBe(valid);
  });

  it.each([
    ["a model and no effort", pick({ model: "sonnet" }), { model: "sonnet" }],
    ["nothing chosen", NO_CHOICE, {}],
    ["no options at all", undefined, {}],
    ["all three", pick({ model: "opus", effort: "max", permission: "plan" }), { model: "opus", effort: "max", permission: "plan" }],
  ])("%s sends %j", (_, choice, fields) => {
    expect(launchFields(choice)).toEqual(fields);
  });

  it("tells a shared model name apart by its id", () => {
    const labels = modelLabels([sonnet, { id: "sonnet-1m", name: "Sonnet" }, opus]);
    expect([...labels.values()]).toEqual(["Sonnet · sonnet", "Sonnet · sonnet-1m", "Opus"]);
  });

  it.each([
    ["unknown op", "models.old"],
    ["Unsupported OP: models", "models.old"],
    ["could not read local model choices", "modelsFailed"],
  ])("the error %j shows %s", (message, key) => {
    expect(catalogueFailure(message)).toBe(key);
  });
});

describe("past conversations", () => {
  const first = [
    { agent: "claude", id: "a", cwd: "/w/api", title: "Fix login", at: 1 },
    { agent: "codex", id: "a", cwd: "/w/web", title: "Styles", at: 2 },
    { agent: "claude", id: "b", cwd: "/w/api", title: "Tests", at: 3 },
  ];

  it("merges a later page by agent and id, the later entry in the earlier one's place", () => {
    const merged = mergePast(mergePast([], first), [
      { agent: "claude", id: "a", cwd: "/w/api", title: "Fix login, again", at: 9 },
      { agent: "codex", id: "c", cwd: "/w", title: "New", at: 4 },
    ]);
    expect(merged.map((entry) => `${entry.agent}/${entry.id}:${entry.title}`)).toEqual([
      "claude/a:Fix login, again",
      "codex/a:Styles",
      "claude/b:Tests",
      "codex/c:New",
    ]);
  });

  it("leaves out entries without an agent or an id", () => {
    expect(mergePast([], [null, 5, { agent: "claude" }, { id: "x" }, { agent: "claude", id: "x" }])).toEqual([
      { agent: "claude", id: "x", cwd: "", title: "", at: 0 },
    ]);
  });

  it.each([
    ["LOGIN", ["a"]],
    ["/w/web", ["a"]],
    ["codex", ["a"]],
    ["api", ["a", "b"]],
    ["  ", ["a", "a", "b"]],
    ["nothing like it", []],
  ])("the search %j keeps %j", (search, ids) => {
    expect(filterPast(mergePast([], first), search).map((entry) => entry.id)).toEqual(ids);
  });
});
