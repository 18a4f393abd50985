// What stands between a conversation's entries and its composer: the
// controls' sheet, the queue panel (when the computer keeps one for this
// connection), the card of the agent's waiting prompt (not while the model
// menu's sheet shows) and the controls' toolbar until the composer's tools
// row takes it. A read-only computer gets only the toolbar.
import type { ReactNode } from "react";

import { ControlsSheet, ControlsToolbar } from "../controls/controls.js";
import { type ControlRequests, useControls } from "../controls/use-controls.js";

import type { PromptConversation } from "../prompts/prompt-rules.js";
import { PromptCard } from "../prompts/prompt-card.js";
import { type PromptRequests } from "../prompts/use-prompt.js";
import { QueuePanel, type QueueRequests, useQueue } from "../queue/queue-panel.js";
import type { DeskRow } from "../frame/computers/cache.js";
import type { ConversationState } from "./conversation-state.js";

export type FootRequests = PromptRequests & QueueRequests & ControlRequests;

export interface ConversationFootProps {
  term: string;
  row: DeskRow | undefined;
  state: ConversationState;
  client: FootRequests | undefined;
  visible: boolean;
  focused: boolean;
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
  const controls = useControls({ term, row, state, client, busy: queue.state.items.length > 0, showTerminal: props.showTerminal });
  if (readOnly) return <ControlsToolbar controls={controls} />;
  const busy = state.turn?.on === true || row?.state === "working";
  return (
    <div className="chat-foot">
      <ControlsSheet controls={controls} />
      {queue.supported ? <QueuePanel queue={queue} busy={busy} canSend={false} sendDirect={() => {}} /> : null}
      {controls.menuOpen ? null : (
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
      <ControlsToolbar controls={controls} />
    </div>
  );
}
