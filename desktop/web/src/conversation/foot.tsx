// What stands between a conversation's entries and its composer: the queue
// panel (when the computer keeps one for this connection) and the card of
// the agent's waiting prompt. A read-only computer gets neither.
import type { ReactNode } from "react";

import type { PromptConversation } from "../prompts/prompt-rules.js";
import { PromptCard } from "../prompts/prompt-card.js";
import { type PromptRequests } from "../prompts/use-prompt.js";
import { QueuePanel, type QueueRequests, useQueue } from "../queue/queue-panel.js";
import type { DeskRow } from "../frame/computers/cache.js";
import type { ConversationState } from "./conversation-state.js";

export type FootRequests = PromptRequests & QueueRequests & { readonly readOnly: boolean };

export interface ConversationFootProps {
  term: string;
  row: DeskRow | undefined;
  state: ConversationState;
  client: FootRequests | undefined;
  visible: boolean;
  focused: boolean;
  /** A controls menu is open over the conversation: the prompt card gives way. */
  menuOpen?: boolean;
  showTerminal(): void;
  focusComposer?: () => void;
}

const promptOf = (state: ConversationState): PromptConversation => ({
  asks: state.asks !== "",
  about: state.about,
  choices: state.choices,
  more: state.more,
  approvalPrompt: state.settings?.approvalPrompt === true,
});

export function ConversationFoot(props: ConversationFootProps): ReactNode {
  const { term, row, state, client } = props;
  const readOnly = client?.readOnly ?? false;
  const queue = useQueue({ term, client, live: props.visible && !readOnly && row?.running === true });
  if (readOnly) return null;
  const busy = state.turn?.on === true || row?.state === "working";
  return (
    <div className="chat-foot">
      {queue.supported ? <QueuePanel queue={queue} busy={busy} canSend={false} sendDirect={() => {}} /> : null}
      {props.menuOpen ? null : (
        <PromptCard
          term={term}
          row={row}
          conversation={promptOf(state)}
          client={client}
          readOnly={readOnly}
          visible={props.visible}
          focused={props.focused}
          showTerminal={props.showTerminal}
          focusComposer={props.focusComposer ?? (() => {})}
        />
      )}
    </div>
  );
}
