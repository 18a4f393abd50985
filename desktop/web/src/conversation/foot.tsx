// What stands between a conversation's entries and its composer: the
// controls' sheet, the queue panel (when the computer keeps one for this
// connection) and the card of the agent's waiting prompt (not while the
// model menu's sheet shows). This one place owns the pane's controls, queue
// and prompt facts, so the composer below is held by them and carries the
// controls' toolbar in its tools row. A read-only computer gets only the
// toolbar.
import "./foot.css";
import { type ReactNode, useState } from "react";

import { ControlsSheet, ControlsToolbar } from "../controls/controls.js";
import { type ControlRequests, type Controls, useControls } from "../controls/use-controls.js";

import type { PromptConversation } from "../prompts/prompt-rules.js";
import { isOwnWords } from "../prompts/prompt-rules.js";
import { PromptCard } from "../prompts/prompt-card.js";
import { type PromptRequests } from "../prompts/use-prompt.js";
import { type Queue, QueuePanel, type QueueRequests, useQueue } from "../queue/queue-panel.js";
import type { DeskRow } from "../model/cache.js";
import type { ConversationState } from "../model/conversation-state.js";

export type FootRequests = PromptRequests & QueueRequests & ControlRequests;

/** What the composer may send from the queue panel instead of queueing it. */
export interface DirectSend {
  canSend: boolean;
  sendDirect(): void;
}

/** What the foot tells the composer drawn under it. */
export interface FootParts {
  controls: Controls;
  queueItems: number;
  queueWaiting: boolean;
  /** The queue's add, for the composer's queued messages. */
  queueAdd: Queue["add"];
  /** An own-words choice is being chosen: the composer waits. */
  choosing: boolean;
  /** An own-words choice is marked: the composer answers in the person's words. */
  answering: boolean;
  /** Grows when the composer should take the focus. */
  focusRequest: number;
  /** The sheet, the queue panel and the prompt's card, given the composer's direct send. */
  above(direct: DirectSend): ReactNode;
  /** The controls' toolbar, for the composer's tools row. */
  toolbar: ReactNode;
}

export interface ConversationFootProps {
  term: string;
  row: DeskRow | undefined;
  state: ConversationState;
  client: FootRequests | undefined;
  visible: boolean;
  focused: boolean;
  /** Messages of this terminal are pending. */
  pending?: number | undefined;
  showTerminal(): void;
  /** Runs a command of the controls through the composer; without one nothing is sent. */
  runCommand?: ((text: string) => Promise<boolean>) | undefined;
  /** The composer, drawn with the foot's parts; without one (or when it gives nothing) the toolbar stands alone. */
  composer?: ((parts: FootParts) => ReactNode) | undefined;
}

const promptOf = (state: ConversationState): PromptConversation => ({
  asks: state.asks !== "",
  about: state.about,
  choices: state.choices,
  more: state.more,
  approvalPrompt: state.settings?.approvalPrompt === true,
});

const noDirect: DirectSend = { canSend: false, sendDirect: () => {} };

const unsent = (): Promise<boolean> => Promise.resolve(false);

export function ConversationFoot(props: ConversationFootProps): ReactNode {
  const { term, row, state, client } = props;
  const readOnly = client?.readOnly ?? false;
  const queue = useQueue({ term, client, live: props.visible && !readOnly && row?.running === true });
  const controls = useControls({
    term,
    row,
    state,
    client,
    busy: queue.state.items.length > 0 || (props.pending ?? 0) > 0,
    showTerminal: props.showTerminal,
    say: props.runCommand ?? unsent,
  });
  const [choosing, setChoosing] = useState(false);
  const [focusRequest, setFocusRequest] = useState(0);
  const toolbar = <ControlsToolbar controls={controls} />;
  if (readOnly) return <div className="chat-foot">{toolbar}</div>;
  const busy = state.turn?.on === true || row?.state === "working";
  const above = (direct: DirectSend): ReactNode => (
    <>
      <ControlsSheet controls={controls} />
      <QueuePanel queue={queue} busy={busy} canSend={direct.canSend} sendDirect={direct.sendDirect} />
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
          focusComposer={() => setFocusRequest((n) => n + 1)}
          choosing={setChoosing}
        />
      )}
    </>
  );
  const composer = props.composer?.({
    controls,
    queueItems: queue.state.items.length,
    queueWaiting: queue.state.waiting,
    queueAdd: queue.add,
    choosing,
    answering: state.asks !== "" && state.choices.some((choice) => choice.marked && isOwnWords(choice.label)),
    focusRequest,
    above,
    toolbar,
  });
  return (
    <div className="chat-foot">
      {composer ?? (
        <>
          {above(noDirect)}
          {toolbar}
        </>
      )}
    </div>
  );
}
