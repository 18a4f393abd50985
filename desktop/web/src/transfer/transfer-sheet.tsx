// The sheet that forks a terminal's conversation into a second terminal of
// the same agent, or hands an excerpt of it to another installed agent as
// the new terminal's draft. It reads its own copy of the conversation for
// as long as it is open, so a turn that ends makes it usable again.
import "./transfer-sheet.css";
import { type ReactNode, createContext, useContext, useEffect, useState } from "react";

import type { ComputerClient } from "../core/client.js";
import { productName } from "../core/agent-view.js";
import type { TermRow } from "../core/records.js";
import { type ConversationState, emptyConversation } from "../model/conversation-state.js";
import { ConversationReader } from "../conversation/reader.js";
import { text } from "../texts/texts.js";
import { excerpt, handOffTargets, lastUser, transferReady, writeDraft } from "./transfer-rules.js";
import { errorText } from "../core/error-text.js";

export type TransferRequests = Pick<ComputerClient, "chat" | "fork" | "create" | "agents" | "agentsNow" | "readOnly">;

/** Opens the sheet for a terminal. */
export const TransferOpener = createContext<(term: string) => void>(() => {});
export const useOpenTransfer = (): ((term: string) => void) => useContext(TransferOpener);

/** Whether a terminal's menu offers the sheet: it runs, has a conversation, and its computer is connected and writable. */
export const offersTransfer = (row: Pick<TermRow, "running" | "chat">, client: { readOnly: boolean } | undefined): boolean =>
  row.running && row.chat !== "" && client !== undefined && !client.readOnly;

export interface TransferSheetProps {
  term: string;
  row: TermRow | undefined;
  client: TransferRequests | undefined;
  computerName: string;
  openTerminal(term: string): void;
  close(): void;
}

export const NEW_COLS = 100;
export const NEW_ROWS = 30;

export function TransferSheet(props: TransferSheetProps): ReactNode {
  const { term, row, client } = props;
  const [noted] = useState(() => ({ chat: row?.chat ?? "", cwd: row?.cwd ?? "" }));
  const [state, setState] = useState<ConversationState>(emptyConversation);
  const [choice, setChoice] = useState<string>();
  const [draft, setDraft] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [asked, setAsked] = useState<string[]>();

  useEffect(() => {
    if (!client) return;
    const reader = new ConversationReader(client, term, setState);
    let open = true;
    // The computer may have found its agents after it said hello.
    client.agentsNow().then(
      (agents) => open && setAsked(agents),
      () => {},
    );
    return () => {
      open = false;
      reader.close();
    };
  }, [client, term]);

  const installed = client ? (asked ?? client.agents).filter((agent) => productName(agent) !== undefined) : [];
  const targets = handOffTargets(installed, noted.chat);
  const ready = transferReady({ hasClient: client !== undefined, readOnly: client?.readOnly ?? false, row, noted, conversation: state });
  const user = lastUser(state.items);
  const canFork = ready && !busy && user !== undefined && installed.includes(noted.chat);
  const forking = choice === noted.chat;
  const act = ready && !busy && (forking ? canFork : choice !== undefined && installed.includes(choice) && draft.trim() !== "");

  const choose = (agent: string): void => {
    // The draft starts from the excerpt the first time, or again when it was left empty.
    if (agent !== noted.chat && (choice === undefined || draft.trim() === "")) setDraft(excerpt(state.items, noted.chat, text("transfer.user")));
    setChoice(agent);
  };

  const run = async (): Promise<void> => {
    if (!client || !act || choice === undefined) return;
    setBusy(true);
    setError("");
    try {
      if (forking) {
        props.openTerminal(await client.fork(term, noted.chat, { id: user!.id, text: user!.text }));
      } else {
        const made = await client.create(choice, noted.cwd, NEW_COLS, NEW_ROWS);
        // Only the draft: the person sends it.
        writeDraft(localStorage, made, draft);
        props.openTerminal(made);
      }
      props.close();
    } catch (failed) {
      setError(errorText(failed));
      setBusy(false);
    }
  };

  return (
    <div className="sheet-backdrop" onPointerDown={(event) => event.target === event.currentTarget && props.close()}>
      <div className="sheet transfer-sheet" role="dialog" aria-label={text("transfer.title")}>
        <div className="faint">{[props.computerName, noted.cwd].filter((part) => part !== "").join(" · ")}</div>
        <header className="sheet-head">
          <h1>{text("transfer.title")}</h1>
          <button type="button" className="tool" aria-label={text("close")} title={text("close")} onClick={props.close}>
            ×
          </button>
        </header>
        <p>{[productName(noted.chat) ?? noted.chat, row?.name ?? ""].filter((part) => part !== "").join(" · ")}</p>
        {ready ? null : <p className="why transfer-idle">{text("transfer.idle")}</p>}
        <div className="transfer-choices">
          {noted.chat !== "opencode" ? (
            <button type="button" className={forking ? "button on" : "button"} disabled={!canFork} onClick={() => choose(noted.chat)}>
              {text("transfer.fork")}
            </button>
          ) : null}
          {targets.length > 0 ? (
            <>
              <span>{text("transfer.to")}</span>
              {targets.map((agent) => (
                <button type="button" key={agent} className={choice === agent ? "button on" : "button"} disabled={!ready || busy} onClick={() => choose(agent)}>
                  {productName(agent)}
                </button>
              ))}
            </>
          ) : installed.length > 0 ? (
            <p className="faint">{text("transfer.noTarget")}</p>
          ) : null}
        </div>
        {forking && user ? (
          <p className="transfer-note">
            {text("transfer.forkNote")} <q>{[...user.text].slice(0, 180).join("")}</q>
          </p>
        ) : null}
        {choice !== undefined && !forking ? (
          <label className="transfer-draft">
            <span>{text("transfer.note")}</span>
            <textarea rows={8} value={draft} aria-label={text("transfer.draft")} onChange={(event) => setDraft(event.currentTarget.value)} />
          </label>
        ) : null}
        {choice !== undefined ? (
          <button type="button" className="button primary" disabled={!act} onClick={() => void run()}>
            {text(forking ? "transfer.open" : "transfer.draft")}
          </button>
        ) : null}
        {error !== "" ? <p className="why">{error}</p> : null}
      </div>
    </div>
  );
}
