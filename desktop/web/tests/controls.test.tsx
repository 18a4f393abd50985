// @vitest-environment jsdom
// The controls as drawn: the model button while the agent works opens the
// details card with the busy reason, a Claude model menu that is not for
// this conversation alone shows the scope warning with its choices
// disabled, the Codex panel offers a model's four plain efforts and an
// applied change the snapshot never shows is unconfirmed after 8 s, and a
// context of 1234567 tokens reads 1.2M.
import { act, type ReactNode } from "react";
import { expect, it, vi } from "vitest";

import { ControlsSheet, ControlsToolbar } from "../src/controls/controls.js";
import { type ControlRequests, type ControlsInput, useControls } from "../src/controls/use-controls.js";
import { type ConversationState, emptyConversation } from "../src/model/conversation-state.js";
import { type AgentSettings, readAgentSettings } from "../src/core/records.js";
import { rootPerTest } from "./support/react-root.js";

const settings = (value: Record<string, unknown>): AgentSettings => readAgentSettings(value) ?? {};
const idle = { running: true, dead: false, kind: "", state: "idle", agent: "claude", name: "api" };
const loaded = (over: Partial<ConversationState> = {}): ConversationState => ({ ...emptyConversation, waiting: false, agent: "claude", ...over });

function fakeClient() {
  const calls: unknown[][] = [];
  const client: ControlRequests & { say(term: string, text: string, once: string): Promise<string> } = {
    readOnly: false,
    press: async (...args) => void calls.push(["press", ...args]),
    focusModel: async (...args) => void calls.push(["focusModel", ...args]),
    choose: async (...args) => void calls.push(["choose", ...args]),
    models: async (agent) => {
      calls.push(["models", agent]);
      return [{ id: "gpt-5", name: "GPT-5" }];
    },
    codexSettings: async (...args) => void calls.push(["codexSettings", ...args]),
    say: async (...args) => {
      calls.push(["say", ...args]);
      return "";
    },
  };
  return { client, calls };
}

function Both(input: ControlsInput): ReactNode {
  const controls = useControls(input);
  return (
    <>
      <ControlsSheet controls={controls} />
      <ControlsToolbar controls={controls} />
    </>
  );
}

const mount = rootPerTest();

const draw = (input: ControlsInput) => act(() => mount.react.render(<Both {...input} />));
const button = (label: string) => Array.from(mount.root.querySelectorAll("button")).find((b) => b.textContent?.includes(label));
const click = async (label: string) => {
  const found = button(label);
  if (!found) throw new Error(`no button ${label}: ${mount.root.innerHTML}`);
  await act(async () => found.click());
};
// The composer's command runner, as the fake client takes it.
const input = (over: Partial<ControlsInput> & { client?: ReturnType<typeof fakeClient>["client"] }): ControlsInput => {
  const client = over.client ?? fakeClient().client;
  return {
    term: "t1",
    row: idle,
    state: loaded(),
    busy: false,
    showTerminal: () => {},
    say: async (words) => (await client.say("t1", words, "once")) === "",
    ...over,
    client,
  };
};

it("the model button while the agent works opens the details card and says to wait", async () => {
  const { client, calls } = fakeClient();
  draw(input({ client, row: { ...idle, state: "working" }, state: loaded({ settings: settings({ model: "Opus 5", effort: "high" }) }) }));
  await click("Opus 5 · High");
  expect(mount.root.querySelector('[data-card="details"]')).not.toBeNull();
  expect(mount.root.querySelector(".controls-notice")?.textContent).toBe("Wait until the agent and pending messages are finished.");
  expect(calls).toEqual([]);
});

it("the model button on a free Claude Code sends /model and waits for the menu; the menu coming up ends the wait", async () => {
  const { client, calls } = fakeClient();
  draw(input({ client }));
  await click("Model");
  expect(calls).toEqual([["say", "t1", "/model", expect.any(String)]]);
  expect(mount.root.querySelector(".controls-notice")?.textContent).toBe("Waiting for the agent…");
  const menu = loaded({ settings: settings({ menu: "claude-model", menuId: "m1", sessionOnly: true }), choices: [{ n: 1, label: "Opus 5", marked: true }] });
  draw(input({ client, state: menu }));
  expect(mount.root.querySelector(".controls-notice")).toBeNull();
  expect(mount.root.querySelector('[data-card="menu"]')).not.toBeNull();
});

it.each([
  ["not for this conversation alone", { sessionOnly: false }, true],
  ["for this conversation", { sessionOnly: true }, false],
])("a Claude model menu %s", (_, flags, warned) => {
  const state = loaded({
    settings: settings({ menu: "claude-model", menuId: "m1", ...flags }),
    asks: "Select model",
    choices: [
      { n: 1, label: "Default (recommended)\nUse the default model (currently Opus 5.1)", marked: true },
      { n: 2, label: "Haiku", marked: false },
    ],
  });
  draw(input({ state }));
  expect(mount.root.textContent?.includes("Applies to this conversation only.")).toBe(warned);
  expect(button("Haiku")!.disabled).toBe(warned);
  expect(button("Agent default · Opus 5.1")).toBeDefined();
});

it("the Codex panel offers the four plain efforts; an applied change the snapshot never shows is unconfirmed after 8 s", async () => {
  vi.useFakeTimers({ toFake: ["setTimeout", "setInterval", "Date"] });
  const { client, calls } = fakeClient();
  const before = settings({ codexTarget: "thread-1", model: "gpt-5", effort: "high", observedAt: 10 });
  const codex = { ...idle, agent: "codex" };
  draw(input({ client, row: codex, state: loaded({ agent: "codex", settings: before }) }));
  await click("gpt-5 · High");
  await act(async () => {});
  expect(Array.from(mount.root.querySelectorAll('[data-card="codex"] .controls-choices'))[1]?.textContent).toBe("LowMediumHighxHigh");
  await click("Low");
  await click("Apply");
  expect(calls.at(-1)).toEqual(["codexSettings", "t1", "thread-1", "gpt-5", "low"]);
  expect(mount.root.querySelector(".controls-notice")?.textContent).toBe("Waiting for the agent…");
  // A snapshot that still shows the old effort changes nothing.
  draw(input({ client, row: codex, state: loaded({ agent: "codex", settings: { ...before, observedAt: 11 } }) }));
  await act(async () => vi.advanceTimersByTime(7_000));
  expect(mount.root.querySelector(".controls-notice")?.textContent).toBe("Waiting for the agent…");
  await act(async () => vi.advanceTimersByTime(1_500));
  expect(mount.root.querySelector(".controls-notice")?.textContent).toContain("Change unconfirmed. Check the terminal before sending.");
});

it("a context of 1234567 tokens without a percentage shows 1.2M on the toolbar", () => {
  draw(input({ state: loaded({ settings: settings({ contextUsed: 1234567, contextUpdatedAt: 1_700_000_000_000, costUsd: 0.5 }) }) }));
  expect(mount.root.querySelector(".controls-context")?.textContent).toContain("Context 1.2M · $0.50");
});
