// The thin hook over a terminal's message store: it reads the store, matches
// pending messages whenever the conversation's items change, keeps the
// clock going while something is awaited, and raises "not taken".
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";

import type { ChatRow } from "../core/records.js";
import { attachments } from "../model/conversation-view.js";
import { clock } from "../kit/clock.js";
import { type DeskMemory, plainShelf, shelf, useDeskMemory } from "../kit/desk-memory.js";
import { type Pending, awaitedSince, matchPending, notTaken, type TurnFacts } from "./pending.js";
import { type AgentCommand, isSlashText, putBack } from "./rules.js";
import { type MessageClient, type SendFacts, type SendPorts, setNotice } from "./send.js";
import { type MessageState, type MessageStore, storeFor } from "./store.js";

/** What the message area needs to know of the conversation and its terminal. */
export interface ConversationFacts {
  /** The agent's id (`claude`, `codex`, `opencode`), or empty. */
  agent: string;
  /** Its product name or word, for texts. */
  agentWord: string;
  items: readonly ChatRow[];
  loading: boolean;
  turnOn: boolean;
  /** When the turn began, while one is on. */
  turnSince?: number;
  /** The conversation has reported a turn at all. */
  hasTurnRecord: boolean;
  /** The agent's question or a permission prompt is open. */
  asksOpen: boolean;
  /** The person is choosing an answer in the prompt. */
  choosing: boolean;
  /** The composer answers the agent's question in own words. */
  answering: boolean;
  canChat: boolean;
  /** The terminal's state is `working`. */
  working: boolean;
  queueEnabled: boolean;
  queueItems: number;
  queueWaiting: boolean;
  controlsBusy: boolean;
}

export interface MessageParts {
  store: MessageStore;
  state: MessageState;
  ports: SendPorts;
  held: boolean;
  now: number;
}

export const isHeld = (client: MessageClient | undefined, facts: ConversationFacts): boolean =>
  !client || !facts.canChat || facts.loading || facts.choosing || facts.controlsBusy || facts.queueWaiting;

interface Turn {
  took?: number;
  ended?: number;
  on: boolean;
  shown: Set<string>;
}

// Per terminal, for every pane of the desk that shows it: when the agent last
// took a message and when its last turn ended.
const turns = shelf<Turn>("term", () => ({ on: false, shown: new Set() }));

/** Where the terminal's turn indicator counts from: the turn, the awaited message, or the message the agent took less than 90 s ago. */
export function awaitedFor(
  memory: DeskMemory,
  termId: string,
  turn: { on: boolean; since?: number | undefined },
  lastIsUser: boolean,
  pending: readonly Pending[],
  now: number,
): number | undefined {
  return awaitedSince(
    { turnOn: turn.on, ...(turn.since === undefined ? {} : { turnSince: turn.since }), lastIsUser },
    pending,
    memory.on(turns).get(termId)?.took,
    now,
  );
}

// Per terminal, the last user message the agent could be asked again, as the latest shown conversation has it.
const lastAsked = plainShelf<string>("term");

/**
 * The last user message, when the agent answered it only with notes ending in
 * the login one: whole (not cut), no command, and naming no uploaded file,
 * whose upload the composer could not put back.
 */
export function offerable(items: readonly ChatRow[]): string | undefined {
  const last = items.map((item) => item.kind).lastIndexOf("user");
  const end = items.at(-1);
  if (last < 0 || end?.kind !== "note" || end.code !== "login" || items.slice(last + 1).some((item) => item.kind !== "note")) return undefined;
  const asked = items[last]!;
  const said = asked.text.trim();
  return said === "" || asked.cut || isSlashText(said) || attachments(said).names.length > 0 ? undefined : said;
}

/** After a sign-in: puts the last message back into the terminal's empty composer; whether it did. */
export function offerAgain(memory: DeskMemory, termId: string): boolean {
  const said = memory.on(lastAsked).get(termId);
  const store = storeFor(memory, termId);
  const { draft, files } = store.state;
  if (said === undefined || draft.trim() !== "" || files.length > 0) return false;
  store.update((state) => ({ ...state, ...putBack(state, { draft: said, files: [] }) }));
  return true;
}

/** What the pane gives the messages: the terminal switch, the clearing, the controls' commands and the queue's add. */
export interface MessageHooks {
  seeTerminal(): void;
  cleared(): void;
  control(command: AgentCommand): boolean;
  queueAdd: SendPorts["queueAdd"];
}

export function useMessages(termId: string, client: MessageClient | undefined, facts: ConversationFacts, hooks: MessageHooks): MessageParts {
  const memory = useDeskMemory();
  const store = storeFor(memory, termId);
  const state = useSyncExternalStore(store.subscribe, () => store.state);
  const held = isHeld(client, facts);
  const latest = useRef({ facts, held, hooks });
  latest.current = { facts, held, hooks };

  const ports = useMemo<SendPorts>(
    () => ({
      client,
      termId,
      facts: (): SendFacts => ({ ...latest.current.facts, held: latest.current.held }),
      seeTerminal: () => latest.current.hooks.seeTerminal(),
      cleared: () => latest.current.hooks.cleared(),
      control: (command) => latest.current.hooks.control(command),
      queueAdd: (once, draft, paths) => latest.current.hooks.queueAdd(once, draft, paths),
    }),
    [client, termId],
  );

  useEffect(() => {
    memory.on(lastAsked).set(termId, offerable(facts.items));
  }, [memory, termId, facts.items]);

  const turn = memory.take(turns, termId);
  if (turn.on && !facts.turnOn) turn.ended = clock.now();
  turn.on = facts.turnOn;

  useEffect(() => {
    if (facts.loading || store.state.pending.length === 0) return;
    const matched = matchPending(store.state.pending, facts.items);
    if (!matched) return;
    store.update((current) => ({ ...current, pending: matched.pending }));
    if (!latest.current.facts.turnOn) memory.take(turns, termId).took = matched.took;
  }, [memory, store, termId, facts.items, facts.loading]);

  const [now, setNow] = useState(clock.now);
  const turnFacts: TurnFacts = {
    turnOn: facts.turnOn,
    ...(facts.turnSince === undefined ? {} : { turnSince: facts.turnSince }),
    ...(turn.ended === undefined ? {} : { turnEnded: turn.ended }),
    hasTurnRecord: facts.hasTurnRecord,
    lastIsUser: facts.items.at(-1)?.kind === "user",
    canChat: facts.canChat,
    promptOpen: facts.asksOpen,
  };
  const awaited = awaitedSince(turnFacts, state.pending, turn.took, now);
  const ticking = state.pending.length > 0 || awaited !== undefined;
  useEffect(() => {
    if (!ticking) return undefined;
    setNow(clock.now());
    return clock.every(1_000, () => setNow(clock.now()));
  }, [ticking]);

  const late = notTaken(turnFacts, state.pending, now);
  useEffect(() => {
    if (!late || turn.shown.has(late.id)) return;
    turn.shown.add(late.id);
    setNotice(store, { key: "notTaken", seeTerminal: true, drops: late.id });
  }, [late, turn, store]);

  return { store, state, ports, held, now };
}
