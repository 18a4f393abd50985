// The conversation pane with the person's side of it: the pending messages
// after the entries and the message area under the list, both fed from the
// shown conversation and from what the pane's foot owns (the controls, the
// queue and the question). A read-only computer gets neither.
import { type ReactNode, useEffect, useRef, useState, useSyncExternalStore } from "react";

import { type ConversationPaneProps, ConversationPane } from "../conversation/conversation-pane.js";
import type { ConversationState } from "../model/conversation-state.js";
import type { FootParts } from "../conversation/foot.js";
import { handles } from "../controls/controls-rules.js";
import { productName } from "../core/agent-view.js";
import type { DeskRow } from "../model/cache.js";
import type { LinkClient } from "../computers/link-client.js";
import type { AgentCommand } from "../messages/rules.js";
import { type SendPorts, runCommand } from "../messages/send.js";
import { storeFor } from "../messages/store.js";
import { type ConversationFacts, awaitedFor, isHeld } from "../messages/use-messages.js";
import { useDeskMemory } from "../kit/desk-memory.js";
import { attach } from "./attachments.js";
import { MessageArea, PendingMessages } from "./composer.js";

export type ConversationWithMessagesProps = Omit<ConversationPaneProps, "below" | "footer" | "pending" | "awaited" | "runCommand">;

/** What the foot adds to the conversation's facts; the pending messages, drawn above the foot, go without. */
type FootFacts = Pick<ConversationFacts, "choosing" | "answering" | "queueItems" | "queueWaiting" | "controlsBusy">;

const noFoot: FootFacts = { choosing: false, answering: false, queueItems: 0, queueWaiting: false, controlsBusy: false };

export const footFacts = (foot: FootParts): FootFacts => ({
  choosing: foot.choosing,
  answering: foot.answering,
  queueItems: foot.queueItems,
  queueWaiting: foot.queueWaiting,
  controlsBusy: foot.controls.holdsComposer,
});

/** What the message area reads of the shown conversation and its terminal's row. */
export function conversationFacts(
  shown: ConversationState,
  row: DeskRow | undefined,
  client: LinkClient | undefined,
  foot: FootFacts = noFoot,
): ConversationFacts {
  const agent = row?.agent ?? shown.agent;
  return {
    agent,
    agentWord: productName(agent) ?? agent,
    items: shown.items,
    loading: shown.waiting,
    turnOn: shown.turn?.on === true,
    ...(shown.turn?.on ? { turnSince: shown.turn.since } : {}),
    hasTurnRecord: shown.turn !== undefined,
    asksOpen: shown.asks !== "" || shown.choices.length > 0,
    canChat: row?.running === true,
    working: row?.state === "working",
    queueEnabled: client?.supportsQueue === true,
    ...foot,
  };
}

export function ConversationWithMessages(props: ConversationWithMessagesProps): ReactNode {
  const { term, row, client, showTerminal, signIn } = props;
  const memory = useDeskMemory();
  const store = storeFor(memory, term);
  const pending = useSyncExternalStore(store.subscribe, () => store.state.pending);
  const writes = client !== undefined && !client.readOnly;
  const awaited = writes
    ? (shown: ConversationState, now: number) =>
        awaitedFor(memory, term, { on: shown.turn?.on === true, since: shown.turn?.since }, shown.items.at(-1)?.kind === "user", pending, now)
    : undefined;
  const [cleared, setCleared] = useState<{ term: string; revision: number }>();
  // Each time the pane becomes the focused one its field asks for the keys.
  const [focusTurns, setFocusTurns] = useState(0);
  const takesKeys = props.visible && props.focused === true;
  useEffect(() => {
    if (takesKeys) setFocusTurns((n) => n + 1);
  }, [takesKeys]);
  // What the composer last knew, for the commands the controls run through
  // it; and the foot's queue, for the pending messages drawn above the foot.
  const facts = useRef<ConversationFacts>(undefined);
  const queue = useRef<SendPorts["queueAdd"]>(() => Promise.resolve(false));
  const queueAdd: SendPorts["queueAdd"] = (once, draft, paths) => queue.current(once, draft, paths);
  const fromControls = (words: string): Promise<boolean> => {
    const ports: SendPorts = {
      client,
      termId: term,
      facts: () => ({ ...facts.current!, held: isHeld(client, facts.current!) }),
      seeTerminal: showTerminal,
      // The controls run no clearing command.
      cleared: () => {},
      // The controls handed it over: it goes to the agent.
      control: () => false,
      queueAdd,
    };
    return runCommand(store, ports, words);
  };
  return (
    <ConversationPane
      {...props}
      runCommand={writes ? fromControls : undefined}
      pending={writes ? pending.length : 0}
      awaited={awaited}
      clearedAt={cleared?.term === term ? cleared.revision : undefined}
      dropFiles={writes ? (files) => void attach(store, client, files) : undefined}
      below={(shown) =>
        writes ? (
          <PendingMessages
            termId={term}
            client={client}
            conversation={conversationFacts(shown, row, client)}
            onSeeTerminal={showTerminal}
            queueAdd={queueAdd}
          />
        ) : null
      }
      footer={(shown, foot) => {
        if (!writes) return null;
        const agent = row?.agent ?? shown.agent;
        // Model, compact, status, context and usage go to the controls when the agent has them; login to the sign-in sheet.
        const control = (command: AgentCommand): boolean => {
          if (command.key === "login") {
            if (!signIn) return false;
            signIn();
            return true;
          }
          if (!handles(agent, command.key)) return false;
          foot.controls.run(command.key);
          return true;
        };
        const conversation = conversationFacts(shown, row, client, footFacts(foot));
        facts.current = conversation;
        queue.current = foot.queueAdd;
        return (
          <MessageArea
            termId={term}
            client={client}
            conversation={conversation}
            onSeeTerminal={showTerminal}
            onCleared={() => setCleared({ term, revision: shown.historyRevision })}
            focusRequest={foot.focusRequest + focusTurns > 0 ? foot.focusRequest + focusTurns : undefined}
            control={control}
            queueAdd={foot.queueAdd}
            above={foot.above}
            tools={foot.toolbar}
          />
        );
      }}
    />
  );
}
