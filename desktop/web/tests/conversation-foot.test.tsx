// @vitest-environment jsdom
// Under a conversation's entries: a question shows its card; the agent's
// model menu shows as the controls' sheet and the card gives way; a
// read-only computer gets only the controls' toolbar.
import { act } from "react";
import { expect, it } from "vitest";

import { ConversationFoot, type FootRequests } from "../src/conversation/foot.js";
import { type ConversationState, emptyConversation } from "../src/model/conversation-state.js";
import { readAgentSettings } from "../src/core/records.js";
import { rootPerTest } from "./support/react-root.js";
import { chatRow } from "./support/chat-row.js";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const mount = rootPerTest();

const row = chatRow({ name: "api", state: "blocked", kind: "question", chat: "c", updatedAt: 5 });
const never = () => new Promise<never>(() => {});
const client = (readOnly: boolean): FootRequests =>
  ({
    readOnly,
    supportsQueue: false,
    asks: never,
    answer: never,
    choose: never,
    queue: never,
    press: never,
    focusModel: never,
    models: never,
    codexSettings: never,
    say: never,
  }) as FootRequests;
const choices = [
  { n: 1, label: "Opus", marked: true },
  { n: 2, label: "Haiku", marked: false },
];
const question: ConversationState = { ...emptyConversation, waiting: false, agent: "claude", asks: "Which database?", about: "Which database?", choices };
const menu: ConversationState = {
  ...question,
  asks: "Select model",
  about: "Select model",
  settings: readAgentSettings({ menu: "claude-model", menuId: "m1", sessionOnly: true }) ?? {},
};

it.each<[string, ConversationState, boolean, { card: boolean; menu: boolean; toolbar: boolean }]>([
  ["a question", question, false, { card: true, menu: false, toolbar: true }],
  ["the model menu", menu, false, { card: false, menu: true, toolbar: true }],
  ["a question on a read-only computer", question, true, { card: false, menu: false, toolbar: true }],
  ["the model menu on a read-only computer", menu, true, { card: false, menu: false, toolbar: true }],
])("%s", async (_, state, readOnly, shown) => {
  await act(async () =>
    mount.react.render(<ConversationFoot term="t" row={row} state={state} client={client(readOnly)} visible focused={false} showTerminal={() => {}} />),
  );
  expect(mount.root.querySelector(".prompt-card") !== null).toBe(shown.card);
  expect(mount.root.querySelector('[data-card="menu"]') !== null).toBe(shown.menu);
  expect(mount.root.querySelector(".controls-bar") !== null).toBe(shown.toolbar);
});
