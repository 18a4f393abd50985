// The conversation pane with the person's side of it: the pending messages
// after the entries and the message area under the list, both fed from the
// shown conversation. A read-only computer gets neither.
import { type ReactNode, useSyncExternalStore } from "react";

import { type ConversationPaneProps, ConversationPane } from "../conversation/conversation-pane.js";
import type { ConversationState } from "../conversation/conversation-state.js";
import { productName } from "../core/agent-view.js";
import type { DeskRow } from "../frame/computers/cache.js";
import type { LinkClient } from "../frame/computers/link-client.js";
import { lastSureAt } from "../messages/pending.js";
import { storeFor } from "../messages/store.js";
import type { ConversationFacts } from "../messages/use-messages.js";
import { MessageArea, PendingMessages } from "./composer.js";

export type ConversationWithMessagesProps = Omit<ConversationPaneProps, "below" | "footer" | "pending" | "sentAt">;

/** What the message area reads of the shown conversation and its terminal's row. */
export function conversationFacts(shown: ConversationState, row: DeskRow | undefined, client: LinkClient | undefined): ConversationFacts {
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
    choosing: false,
    answering: false,
    canChat: row?.running === true,
    working: row?.state === "working",
    queueEnabled: client?.supportsQueue === true,
    queueItems: 0,
    queueWaiting: false,
    controlsBusy: false,
  };
}

export function ConversationWithMessages(props: ConversationWithMessagesProps): ReactNode {
  const { term, row, client, showTerminal } = props;
  const store = storeFor(term);
  const pending = useSyncExternalStore(store.subscribe, () => store.state.pending);
  const writes = client !== undefined && !client.readOnly;
  const sentAt = writes ? lastSureAt(pending) : undefined;
  return (
    <ConversationPane
      {...props}
      pending={writes ? pending.length : 0}
      sentAt={sentAt}
      below={(shown) =>
        writes ? <PendingMessages termId={term} client={client} conversation={conversationFacts(shown, row, client)} onSeeTerminal={showTerminal} /> : null
      }
      footer={(shown) =>
        writes ? <MessageArea termId={term} client={client} conversation={conversationFacts(shown, row, client)} onSeeTerminal={showTerminal} /> : null
      }
    />
  );
}
