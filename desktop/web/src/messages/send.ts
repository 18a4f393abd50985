// The ways a message leaves the composer: typed into the agent with `say`,
// added to the message queue, or run as one of the agent's commands; and
// what the person can do with one that is not confirmed. A failure never
// loses the draft: it is put back, staged again, or stays pending as unsure.
import { connectionEndTexts } from "../core/ends.js";
import type { ChatRow } from "../core/records.js";
import { clock } from "../kit/clock.js";
import { type Pending, pendingId, seenNow } from "./pending.js";
import {
  type AgentCommand,
  type AttachedFile,
  type Notice,
  type SayAnswer,
  commandOf,
  controlsOnly,
  isSettingsCommand,
  isSlashText,
  messageText,
  putBack,
  sayOutcome,
} from "./rules.js";
import type { MessageState, MessageStore } from "./store.js";
import { errorText } from "../core/error-text.js";

/** What sending needs of the computer's client. */
export interface MessageClient {
  readonly supportsQueue: boolean;
  say(termId: string, text: string, once: string): Promise<string>;
  press(termId: string, key: string, menuId: string): Promise<unknown>;
}

/** What sending reads of the conversation and the terminal, at the moment it asks. */
export interface SendFacts {
  agent: string;
  /** The agent's product name or word, for the notices. */
  agentWord: string;
  items: readonly ChatRow[];
  turnOn: boolean;
  /** The terminal's state is `working`. */
  working: boolean;
  queueEnabled: boolean;
  queueItems: number;
  loading: boolean;
  asksOpen: boolean;
  /** The composer answers the agent's question in own words. */
  answering: boolean;
  held: boolean;
}

export interface SendPorts {
  client: MessageClient | undefined;
  termId: string;
  facts(): SendFacts;
  /** Switches the pane to the terminal. */
  seeTerminal(): void;
  /** A clearing command went through: the conversation starts anew. */
  cleared(): void;
  /** Hands one of the agent's commands to the controls or the sign-in sheet; whether they took it. */
  control(command: AgentCommand): boolean;
  /**
   * The queue panel's add, which sends the queue's revision and shows the
   * answer's list at once: whether it was sent (nothing goes while the queue
   * waits on another change); fails with the computer's error.
   */
  queueAdd(once: string, draft: string, paths: string[]): Promise<boolean>;
}

const manual: Notice = { key: "controlsManual", seeTerminal: true };
const checkDelivery: Notice = { key: "chatCheckDelivery", seeTerminal: true };
const resultInTerminal: Notice = { key: "chatResultInTerminal", seeTerminal: true };

const withNotice = (state: MessageState, notice: Notice | undefined): MessageState => {
  const { notice: _old, ...rest } = state;
  return notice ? { ...rest, notice } : rest;
};

const dropPending = (state: MessageState, id: string): MessageState => ({
  ...state,
  pending: state.pending.filter((message) => message.id !== id),
});

const changePending = (state: MessageState, id: string, change: Partial<Pending>): MessageState => ({
  ...state,
  pending: state.pending.map((message) => (message.id === id ? { ...message, ...change } : message)),
});

const restore = (state: MessageState, back: { draft: string; files: readonly AttachedFile[] }): MessageState =>
  back.draft === "" && back.files.length === 0 ? state : { ...state, ...putBack(state, back) };

/** `say` with its failures as answers; the id is in flight meanwhile. */
async function say(store: MessageStore, ports: SendPorts, text: string, once: string): Promise<SayAnswer> {
  if (!ports.client) return "no-client";
  store.inFlight.add(once);
  try {
    return { why: await ports.client.say(ports.termId, text, once) };
  } catch (error) {
    return { error: errorText(error) };
  } finally {
    store.inFlight.delete(once);
  }
}

// The result of a command or slash text lands in the terminal, unless the agent goes on working.
function resultLater(store: MessageStore, ports: SendPorts): void {
  clock.after(2_000, () => {
    const facts = ports.facts();
    if (!facts.turnOn && !facts.asksOpen && !facts.loading) store.update((state) => withNotice(state, resultInTerminal));
  });
}

const busy = (facts: SendFacts): boolean => facts.turnOn || facts.working || facts.queueItems > 0;

/** Sends the composer's draft and files (the send button, or Enter). */
export async function sendDraft(store: MessageStore, ports: SendPorts): Promise<void> {
  const { draft, files } = store.state;
  await sendMessage(store, ports, draft, files, "composer");
}

/** Sends the composer's draft straight to the agent, never to the queue (the queue panel's send-now). */
export async function sendDraftNow(store: MessageStore, ports: SendPorts): Promise<void> {
  const { draft, files } = store.state;
  await sendMessage(store, ports, draft, files, "direct");
}

/** Sends a staged draft without the queue; put back in front of the list when held. */
export async function sendStaged(store: MessageStore, ports: SendPorts, id: string): Promise<void> {
  const entry = store.state.staged.find((staged) => staged.id === id);
  if (!entry) return;
  store.update((state) => ({ ...state, staged: state.staged.filter((staged) => staged.id !== id) }));
  const held = await sendMessage(store, ports, entry.draft, entry.files, "staged");
  if (held) store.update((state) => ({ ...state, staged: [entry, ...state.staged] }));
}

/** Moves the draft and files into the staged list. */
export function stageDraft(store: MessageStore): void {
  store.update((state) => ({
    ...state,
    draft: "",
    files: [],
    staged: [...state.staged, { id: pendingId(clock.now()), draft: state.draft, files: state.files }],
  }));
}

/** Takes a staged draft into the composer; a draft there is staged in its place. */
export function editStaged(store: MessageStore, id: string): void {
  store.update((state) => {
    const entry = state.staged.find((staged) => staged.id === id);
    if (!entry) return state;
    const others = state.staged.filter((staged) => staged.id !== id);
    if (state.draft.trim() === "") return { ...state, draft: entry.draft, files: [...entry.files, ...state.files], staged: others };
    const kept = { id: pendingId(clock.now()), draft: state.draft, files: state.files };
    return { ...state, draft: entry.draft, files: entry.files, staged: [...others, kept] };
  });
}

// Gives true when the message was held; what the composer gave up is back in it then.
async function sendMessage(
  store: MessageStore,
  ports: SendPorts,
  draft: string,
  files: readonly AttachedFile[],
  origin: "composer" | "direct" | "staged",
): Promise<boolean> {
  const facts = ports.facts();
  if (facts.held) return true;
  if (!facts.answering && isSettingsCommand(draft)) {
    store.update((state) => withNotice(state, manual));
    return true;
  }
  if (draft.trim() === "" && files.length === 0) return false;
  const command = facts.answering ? undefined : commandOf(facts.agent, draft);
  const composer = origin !== "staged";
  // A command leaves the files in the composer.
  const gaveUp = { draft: composer ? draft : "", files: composer && !command ? [...files] : [] };
  const clear = (state: MessageState): MessageState => ({
    ...withNotice(state, undefined),
    ...(composer ? { draft: "" } : {}),
    files: state.files.slice(gaveUp.files.length),
  });

  if (origin === "composer" && !command && !facts.answering && facts.queueEnabled && busy(facts) && !draft.trimStart().startsWith("/")) {
    await sendQueued(store, ports, draft, files, clear);
    return false;
  }
  if (facts.answering) {
    store.update(clear);
    const outcome = sayOutcome(await say(store, ports, messageText(draft, files), pendingId(clock.now())), facts.agentWord);
    if (outcome.result === "sent") return false;
    store.update((state) => withNotice(restore(state, gaveUp), outcome.notice));
    return true;
  }
  if (command) {
    store.update(clear);
    const ran = await runCommand(store, ports, draft.trim());
    if (!ran) store.update((state) => restore(state, gaveUp));
    return !ran;
  }
  const text = messageText(draft, files);
  const now = clock.now();
  const sent: Pending = {
    id: pendingId(now),
    text,
    at: now,
    typed: false,
    unsure: false,
    seen: [],
    after: facts.items.at(-1)?.id ?? "",
    queued: facts.turnOn,
    from: { draft, files: [...files] },
  };
  const message = { ...sent, seen: seenNow(facts.items, sent) };
  store.update((state) => ({ ...clear(state), pending: [...state.pending, message] }));
  const outcome = sayOutcome(await say(store, ports, text, message.id), facts.agentWord);
  settle(store, ports, message, outcome.result, outcome.lost ? undefined : outcome.notice, gaveUp);
  return outcome.result === "held";
}

// What a say outcome does to the pending message it was for.
function settle(
  store: MessageStore,
  ports: SendPorts,
  message: Pending,
  result: "sent" | "unsure" | "held",
  notice: Notice | undefined,
  back: { draft: string; files: readonly AttachedFile[] },
): void {
  if (result === "unsure") {
    store.update((state) => withNotice(changePending(state, message.id, { unsure: true }), notice));
  } else if (result === "held") {
    store.update((state) => {
      const without = dropPending(state, message.id);
      return withNotice(restore(without, back), notice);
    });
  } else if (isSlashText(message.text)) {
    store.update((state) => dropPending(state, message.id));
    resultLater(store, ports);
  } else {
    store.update((state) => changePending(state, message.id, { typed: true, at: clock.now() }));
  }
}

// The queue path: dropped once the queue took it; put back when refused; kept unsure when the connection went.
async function sendQueued(
  store: MessageStore,
  ports: SendPorts,
  draft: string,
  files: readonly AttachedFile[],
  clear: (state: MessageState) => MessageState,
): Promise<void> {
  const now = clock.now();
  const message: Pending = {
    id: pendingId(now),
    text: messageText(draft, files),
    at: now,
    typed: false,
    unsure: false,
    seen: [],
    after: ports.facts().items.at(-1)?.id ?? "",
    queued: true,
    from: { draft, files: [...files], queue: true },
  };
  store.update((state) => ({ ...clear(state), pending: [...state.pending, message] }));
  const failure = await queueAdd(store, ports, message);
  if (failure === undefined) {
    store.update((state) => dropPending(state, message.id));
  } else if (failure.lost) {
    store.update((state) => changePending(state, message.id, { unsure: true }));
  } else {
    store.update((state) => withNotice(restore(dropPending(state, message.id), message.from), failure.notice));
  }
}

// Nothing when the queue took it; else whether the connection went, and the notice (none when the queue was busy).
async function queueAdd(store: MessageStore, ports: SendPorts, message: Pending): Promise<{ lost: boolean; notice: Notice | undefined } | undefined> {
  if (!ports.client) return { lost: false, notice: { key: "lost" } };
  store.inFlight.add(message.id);
  try {
    const sent = await ports.queueAdd(
      message.id,
      message.from.draft,
      message.from.files.map((file) => file.path),
    );
    return sent ? undefined : { lost: false, notice: undefined };
  } catch (error) {
    const reason = errorText(error);
    return { lost: connectionEndTexts.has(reason), notice: { key: "chatNotSent", values: { reason } } };
  } finally {
    store.inFlight.delete(message.id);
  }
}

/** Runs one of the agent's commands; gives false when it was refused or held. */
export async function runCommand(store: MessageStore, ports: SendPorts, text: string): Promise<boolean> {
  if (controlsOnly(text)) {
    store.update((state) => withNotice(state, manual));
    return false;
  }
  store.update((state) => withNotice(state, undefined));
  const facts = ports.facts();
  const handed = commandOf(facts.agent, text);
  if (handed?.text === text && ports.control(handed)) return true;
  const outcome = sayOutcome(await say(store, ports, text, pendingId(clock.now())), facts.agentWord);
  if (outcome.result !== "sent") {
    store.update((state) => withNotice(state, outcome.result === "unsure" ? checkDelivery : outcome.notice));
    return outcome.result === "unsure";
  }
  const command = commandOf(facts.agent, text);
  if (command?.clearing) {
    store.update((state) => ({ ...state, pending: [] }));
    ports.cleared();
  } else if (command?.onScreen) {
    ports.seeTerminal();
  } else if (command?.key !== "model") {
    clock.after(2_000, () => {
      if (!busy(ports.facts())) store.update((state) => withNotice(state, resultInTerminal));
    });
  }
  return true;
}

/** "Send again" on a message that is not confirmed: the same id, so the computer knows it. */
export async function resend(store: MessageStore, ports: SendPorts, id: string): Promise<void> {
  const facts = ports.facts();
  const message = store.state.pending.find((entry) => entry.id === id);
  if (facts.answering || facts.held || store.inFlight.has(id) || !message || message.typed) return;
  if (isSettingsCommand(message.text)) {
    store.update((state) => withNotice(state, manual));
    return;
  }
  const again = { ...message, unsure: false, at: clock.now() };
  store.update((state) => withNotice(changePending(state, id, { unsure: false, at: again.at }), undefined));
  if (message.from.queue) {
    const failure = await queueAdd(store, ports, again);
    if (failure === undefined) store.update((state) => dropPending(state, id));
    else store.update((state) => withNotice(changePending(state, id, { unsure: true }), failure.notice));
    return;
  }
  const outcome = sayOutcome(await say(store, ports, message.text, id), facts.agentWord);
  settle(store, ports, again, outcome.result, outcome.notice, message.from);
}

/** "Edit" on a message that is not confirmed: back into the composer. */
export function takeBack(store: MessageStore, id: string): void {
  store.update((state) => {
    const message = state.pending.find((entry) => entry.id === id);
    if (!message) return state;
    const { draft, files } = message.from;
    const back = draft === "" && files.length === 0 ? { draft: message.text, files: [] } : { draft, files };
    return restore(dropPending(state, id), back);
  });
}

/** The stop button: Escape to the agent. */
export async function stop(store: MessageStore, ports: SendPorts): Promise<void> {
  try {
    if (!ports.client) throw new Error("connection lost");
    await ports.client.press(ports.termId, "esc", "");
  } catch (error) {
    store.update((state) => withNotice(state, { message: errorText(error) }));
  }
}

export function setNotice(store: MessageStore, notice: Notice | undefined): void {
  store.update((state) => withNotice(state, notice));
}
