// Below a conversation: the staged drafts, the notice line, the attachment
// chips, the slash menu, the growing field and its buttons; and the pending
// messages drawn after the conversation's items. Both read the terminal's
// message store, so every pane of the terminal shows the same.
import "./composer.css";
import { type ClipboardEvent, type KeyboardEvent, type ReactNode, useEffect, useLayoutEffect, useRef, useState } from "react";

import { type Pending, pendingLabel } from "../messages/pending.js";
import { type AgentCommand, type Notice, type Said, commandLabels, isSlashText, slashMenu } from "../messages/rules.js";
import { elapsedText } from "../model/conversation-view.js";
import type { DirectSend } from "../conversation/foot.js";
import {
  type MessageClient,
  type SendPorts,
  editStaged,
  resend,
  runCommand,
  sendDraft,
  sendDraftNow,
  sendStaged,
  setNotice,
  stageDraft,
  stop,
  takeBack,
} from "../messages/send.js";
import { type ConversationFacts, useMessages } from "../messages/use-messages.js";
import { text, textName, textWith } from "../texts/texts.js";
import { type Uploader, attach, chipsOf, removeChip, uploading } from "./attachments.js";

export type ComposerClient = MessageClient & Uploader;

export interface MessageAreaProps {
  termId: string;
  client: ComposerClient | undefined;
  conversation: ConversationFacts;
  /** Switches the pane to the terminal. */
  onSeeTerminal: () => void;
  /** A clearing command went through: show the conversation empty until the next reset. */
  onCleared?: () => void;
  /** Changes when the field should take the focus. */
  focusRequest?: number | undefined;
  /** Takes one of the agent's commands for the controls or the sign-in sheet; whether it did. */
  control?: (command: AgentCommand) => boolean;
  /** The queue panel's add. */
  queueAdd: SendPorts["queueAdd"];
  /** Drawn between the staged drafts and the field: the controls' sheet, the queue and the question. */
  above?: (direct: DirectSend) => ReactNode;
  /** The controls' toolbar, in the tools row. */
  tools?: ReactNode;
}

const said = (what: Said): string => ("key" in what ? textWith(what.key, what.values ?? {}) : what.message);

const nothing = (): void => {};
const handsNothing = (): boolean => false;

/** Staged drafts, the notice line and the composer. */
export function MessageArea({
  termId,
  client,
  conversation,
  onSeeTerminal,
  onCleared = nothing,
  focusRequest,
  control = handsNothing,
  queueAdd,
  above,
  tools,
}: MessageAreaProps) {
  const { store, state, ports, held } = useMessages(termId, client, conversation, { seeTerminal: onSeeTerminal, cleared: onCleared, control, queueAdd });
  const field = useRef<HTMLTextAreaElement>(null);
  const chooser = useRef<HTMLInputElement>(null);
  const [selected, setSelected] = useState(0);
  const [escapedFor, setEscapedFor] = useState<string | undefined>(undefined);
  const busyUploading = uploading(state.uploads);
  const draft = state.draft;
  const empty = draft.trim() === "" && state.files.length === 0;

  const menu: readonly AgentCommand[] = conversation.answering || held || escapedFor === draft ? [] : slashMenu(conversation.agent, draft);
  useEffect(() => setSelected(0), [menu.length]);

  useLayoutEffect(() => {
    const area = field.current;
    if (!area) return;
    area.style.height = "auto";
    area.style.height = `${area.scrollHeight}px`;
  }, [draft]);

  useEffect(() => {
    if (focusRequest === undefined) return;
    const selection = document.getSelection();
    if (selection && !selection.isCollapsed) return;
    field.current?.focus();
  }, [focusRequest]);

  const send = (): void => {
    if (held || busyUploading) return;
    void sendDraft(store, ports);
  };
  const choose = (command: AgentCommand): void => {
    store.update((current) => ({ ...current, draft: "" }));
    void runCommand(store, ports, command.text);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>): void => {
    if (menu.length > 0) {
      if (event.key === "ArrowDown" || event.key === "ArrowUp") {
        event.preventDefault();
        const step = event.key === "ArrowDown" ? 1 : menu.length - 1;
        setSelected((at) => (at + step) % menu.length);
        return;
      }
      if (event.key === "Escape") {
        event.preventDefault();
        setEscapedFor(draft);
        return;
      }
    }
    if (event.key !== "Enter" || event.shiftKey) return;
    event.preventDefault();
    // The Enter that ends an input method's composition is not a send.
    if (event.nativeEvent.isComposing) return;
    const command = menu[selected];
    if (command) choose(command);
    else send();
  };

  const onPaste = (event: ClipboardEvent<HTMLTextAreaElement>): void => {
    const files = Array.from(event.clipboardData.files);
    if (files.length === 0) return;
    event.preventDefault();
    void attach(store, client, files);
  };

  const placeholder = conversation.answering
    ? text("chatOwnWords")
    : conversation.agentWord !== ""
      ? textWith("termMessageTo", { agent: conversation.agentWord })
      : text("termMessageAgent");
  const notice: Notice | undefined = state.notice;
  const dismiss = (): void => {
    const drops = notice?.drops;
    setNotice(store, undefined);
    if (drops) store.update((current) => ({ ...current, pending: current.pending.filter((message) => message.id !== drops) }));
  };
  const sendNowBlocked = held || conversation.asksOpen || conversation.answering;
  const direct: DirectSend = {
    canSend: !held && !empty && !busyUploading && !conversation.answering,
    sendDirect: () => {
      if (!held && !busyUploading) void sendDraftNow(store, ports);
    },
  };

  return (
    <div className="message-area">
      {state.staged.length > 0 && (
        <section className="staged" aria-label={text("controlsStaged", state.staged.length)}>
          <h3>{text("controlsStaged", state.staged.length)}</h3>
          {state.staged.map((entry) => (
            <div className="staged-row" key={entry.id}>
              <span className="staged-text">{[...entry.files.map((file) => file.name), entry.draft].filter((part) => part !== "").join(" · ")}</span>
              <button type="button" onClick={() => editStaged(store, entry.id)}>
                {text("chatEdit")}
              </button>
              <button type="button" disabled={sendNowBlocked} onClick={() => void sendStaged(store, ports, entry.id)}>
                {text("controlsSendNow")}
              </button>
              <button
                type="button"
                className="tool"
                aria-label={text("queue.remove")}
                onClick={() => store.update((current) => ({ ...current, staged: current.staged.filter((other) => other.id !== entry.id) }))}
              >
                ×
              </button>
            </div>
          ))}
        </section>
      )}
      {above?.(direct)}
      <div className="composer">
        {notice && (
          <div className="composer-notice" role="status">
            <span>{said(notice)}</span>
            {notice.seeTerminal && (
              <button type="button" onClick={onSeeTerminal}>
                {text("seeTerminal")}
              </button>
            )}
            <button type="button" onClick={dismiss}>
              {text("dismiss")}
            </button>
          </div>
        )}
        {(state.files.length > 0 || state.uploads.length > 0) && (
          <ul className="attach-chips">
            {chipsOf(state.files, state.uploads).map((chip) => {
              const inProgress = "upload" in chip && chip.upload.error === undefined;
              const error = "upload" in chip ? chip.upload.error : undefined;
              return (
                <li key={chip.seq} className={`attach-chip${inProgress ? " uploading" : ""}${error ? " failed" : ""}`} aria-busy={inProgress}>
                  <span className="attach-chip-name">{chip.name}</span>
                  {error && <span className="attach-chip-error">{said(error)}</span>}
                  <button type="button" aria-label={textName("attachRemove", chip.name)} onClick={() => removeChip(store, chip.seq)}>
                    ×
                  </button>
                </li>
              );
            })}
          </ul>
        )}
        {menu.length > 0 && (
          <ul className="slash-menu" role="listbox">
            {menu.map((command, at) => (
              <li
                key={command.text}
                role="option"
                aria-selected={at === selected}
                onMouseDown={(event) => event.preventDefault()}
                onClick={() => choose(command)}
              >
                <span className="slash-label">{text(commandLabels[command.key])}</span>
                <span className="slash-text mono">{command.text}</span>
              </li>
            ))}
          </ul>
        )}
        <textarea
          ref={field}
          className="composer-field"
          rows={1}
          value={draft}
          placeholder={placeholder}
          aria-label={placeholder}
          onChange={(event) => {
            const next = event.target.value;
            store.update((current) => ({ ...current, draft: next }));
            if (next !== escapedFor) setEscapedFor(undefined);
          }}
          onKeyDown={onKeyDown}
          onPaste={onPaste}
        />
        <div className="composer-tools">
          <button type="button" className="tool" aria-label={text("chatAttach")} title={text("chatAttach")} onClick={() => chooser.current?.click()}>
            +
          </button>
          <input
            ref={chooser}
            type="file"
            multiple
            hidden
            onChange={(event) => {
              const files = Array.from(event.target.files ?? []);
              event.target.value = "";
              void attach(store, client, files);
            }}
          />
          {tools}
          <span className="composer-gap" />
          {!empty && !isSlashText(draft) && (
            <button type="button" onClick={() => stageDraft(store)}>
              {text("controlsStage")}
            </button>
          )}
          {conversation.turnOn && (
            <button type="button" onClick={() => void stop(store, ports)}>
              {text("chatStop")}
            </button>
          )}
          <button type="button" className="composer-send" disabled={held || empty || busyUploading} onClick={send}>
            {text("chatSend")}
          </button>
        </div>
      </div>
    </div>
  );
}

export interface PendingMessagesProps {
  termId: string;
  client: MessageClient | undefined;
  conversation: ConversationFacts;
  onSeeTerminal: () => void;
  /** The queue panel's add, for sending a queued message again. */
  queueAdd: SendPorts["queueAdd"];
}

function pendingNote(message: Pending, turnOn: boolean, now: number): string {
  const label = pendingLabel(message, turnOn, now);
  switch (label.kind) {
    case "queued":
      return text("chatQueued");
    case "sending":
      return label.elapsed === undefined ? text("chatSending") : `${text("chatSending")} ${elapsedText(label.elapsed)}`;
    case "slow":
      return `${text("chatSendingSlow")} ${elapsedText(label.elapsed)}`;
    default:
      return "";
  }
}

/** The person's messages not yet seen in the conversation, drawn after its items. */
export function PendingMessages({ termId, client, conversation, onSeeTerminal, queueAdd }: PendingMessagesProps) {
  const { store, state, ports, held, now } = useMessages(termId, client, conversation, {
    seeTerminal: onSeeTerminal,
    cleared: nothing,
    control: handsNothing,
    queueAdd,
  });
  if (state.pending.length === 0) return null;
  return (
    <div className="pending-messages">
      {state.pending.map((message) => {
        const note = message.unsure ? text("chatUnsure") : pendingNote(message, conversation.turnOn, now);
        return (
          <div className="message user pending" key={message.id} data-pending={message.id}>
            <div className="message-text">{message.text}</div>
            {note !== "" && <div className="pending-note">{note}</div>}
            {message.unsure && (
              <div className="pending-actions">
                <button type="button" disabled={held} onClick={() => void resend(store, ports, message.id)}>
                  {text("chatResend")}
                </button>
                <button type="button" onClick={() => takeBack(store, message.id)}>
                  {text("chatEdit")}
                </button>
              </div>
            )}
          </div>
        );
      })}
    </div>
  );
}
