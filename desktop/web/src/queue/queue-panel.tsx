// The queue above a conversation's composer: its items with their moves,
// edits and removals, pause and resume, the pause note and the error; read
// every 1.6 s while it has items and every 6 s while it has none.
import "./queue-panel.css";
import { type ReactNode, useEffect, useEffectEvent, useReducer, useRef, useState } from "react";

import type { ComputerClient } from "../core/client.js";
import { clock, pageHidden } from "../kit/clock.js";
import { text } from "../texts/texts.js";
import { type QueueAction, type QueueEvent, type QueueState, canSave, initialQueue, isLocked, pauseNote, reduceQueue, refreshDelay } from "./queue-state.js";
import { errorText } from "../core/error-text.js";

export type QueueRequests = Pick<ComputerClient, "queue" | "supportsQueue">;

export interface QueueInput {
  term: string;
  client: QueueRequests | undefined;
  /** The pane is on screen and its terminal runs. */
  live: boolean;
}

export interface Queue {
  state: QueueState;
  supported: boolean;
  /** Whether it was sent: nothing goes without a client or a queue, or while another change is under way. */
  request(action: QueueAction, once?: string, draft?: string, paths?: string, revision?: string): Promise<boolean>;
  /** The composer's add: its pending message's id, else the last failed add's id for the same message; whether it was sent. */
  add(once: string | undefined, draft: string, paths: string[]): Promise<boolean>;
}

export function useQueue({ term, client, live }: QueueInput): Queue {
  const [state, dispatch] = useReducer(reduceQueue, initialQueue);
  const now = useRef(state);
  now.current = state;
  // The timers and the waiting check read the state as the events left it, before React draws it.
  const apply = (event: QueueEvent): void => {
    now.current = reduceQueue(now.current, event);
    dispatch(event);
  };
  const seq = useRef(0);
  const failedAdd = useRef<{ once: string; draft: string; paths: string }>(undefined);
  const supported = client?.supportsQueue === true;

  // A new client or terminal starts from the empty queue; answers to the old one count for nothing.
  const owner = useRef({ client, term });
  useEffect(() => {
    if (owner.current.client === client && owner.current.term === term) return;
    owner.current = { client, term };
    seq.current += 1;
    apply({ t: "reset", seq: seq.current });
  }, [client, term]);

  const request = async (action: QueueAction, once = "", draft = "", paths = "", revision = now.current.revision): Promise<boolean> => {
    if (!client || !supported || now.current.waiting) return false;
    seq.current += 1;
    const mine = seq.current;
    apply({ t: "sent", seq: mine, action });
    try {
      const body = await client.queue(term, action, once, draft, paths, revision);
      apply({ t: "answer", seq: mine, action, body });
    } catch (error) {
      const message = errorText(error);
      apply({ t: "failed", seq: mine, error: message });
      if (action !== "list") throw error;
    }
    return true;
  };

  const list = useEffectEvent(() => request("list"));
  useEffect(() => {
    if (!live || !client || !supported) return;
    let cancel = (): void => {};
    let current = true;
    const read = (): void => {
      const again = (): void => {
        if (current) cancel = clock.after(refreshDelay(now.current), read);
      };
      if (pageHidden()) return again();
      list().then(again, again);
    };
    read();
    const shown = (): void => {
      if (pageHidden()) return;
      cancel();
      read();
    };
    document.addEventListener("visibilitychange", shown);
    return () => {
      current = false;
      cancel();
      document.removeEventListener("visibilitychange", shown);
    };
  }, [live, client, supported, term]);

  return {
    state,
    supported,
    request,
    async add(once, draft, paths) {
      if (now.current.waiting) return false;
      const listed = JSON.stringify(paths);
      const last = failedAdd.current;
      const id = once ?? (last && last.draft === draft && last.paths === listed ? last.once : crypto.randomUUID());
      try {
        const sent = await request("add", id, draft, listed);
        if (sent) failedAdd.current = undefined;
        return sent;
      } catch (error) {
        failedAdd.current = { once: id, draft, paths: listed };
        throw error;
      }
    },
  };
}

export interface QueuePanelProps {
  queue: Queue;
  /** A turn is on or the terminal works. */
  busy: boolean;
  /** The composer holds something it could send. */
  canSend: boolean;
  /** Sends the draft straight to the agent instead of queueing it. */
  sendDirect(): void;
}

function Editor({ queue, item, close }: { queue: Queue; item: { id: string; text: string }; close: () => void }): ReactNode {
  const [draft, setDraft] = useState(item.text);
  const [openedAt] = useState(queue.state.revision);
  const changed = queue.state.revision !== openedAt;
  return (
    <div className="queue-editor">
      <textarea rows={3} value={draft} onChange={(event) => setDraft(event.currentTarget.value)} />
      {changed ? (
        <div className="queue-alert" role="alert">
          {text("queue.changed")}
        </div>
      ) : null}
      <div className="queue-tools">
        <button type="button" className="button" onClick={close}>
          {text("cancel")}
        </button>
        <button
          type="button"
          className="button primary"
          disabled={!canSave(queue.state, openedAt, draft)}
          onClick={() => void queue.request("edit", item.id, draft, "", openedAt).then(close, () => {})}
        >
          {text("queue.save")}
        </button>
      </div>
    </div>
  );
}

export function QueuePanel({ queue, busy, canSend, sendDirect }: QueuePanelProps): ReactNode {
  const [open, setOpen] = useState(true);
  const [editing, setEditing] = useState<string>();
  const [hiddenError, setHiddenError] = useState<string>();
  const { state } = queue;
  const couldSend = busy && canSend;
  if (!queue.supported) {
    return couldSend ? <div className="queue-panel queue-note">{text("queue.native")}</div> : null;
  }
  const error = state.error !== hiddenError ? state.error : "";
  const editItem = state.items.find((item) => item.id === editing);
  if (state.items.length === 0 && !editItem && error === "" && !couldSend) return null;
  const note = pauseNote(state.paused);
  const act = (action: QueueAction, once: string) => void queue.request(action, once).catch(() => {});
  const firstFree = state.items.findIndex((_, i) => !isLocked(state, i));
  return (
    <div className="queue-panel">
      <div className="queue-tools">
        {state.items.length > 0 ? (
          <button type="button" className="queue-toggle" onClick={() => setOpen(!open)}>
            {open ? "▾" : "▸"} {text("queue.count", state.items.length)}
          </button>
        ) : null}
        {state.items.length > 0 && state.paused !== "unsure" ? (
          <button type="button" className="button" disabled={state.waiting || state.sending} onClick={() => act(state.paused === "" ? "pause" : "resume", "")}>
            {text(state.paused === "" ? "queue.pause" : "queue.resume")}
          </button>
        ) : null}
        {couldSend ? (
          <>
            <span className="queue-hint">{text("queue.next")}</span>
            <button type="button" className="button" disabled={state.waiting} onClick={sendDirect}>
              {text("queue.direct")}
            </button>
          </>
        ) : null}
      </div>
      {note ? <div className="queue-note">{text(note)}</div> : null}
      {error !== "" ? (
        <div className="queue-error">
          {error}{" "}
          <button type="button" className="button" onClick={() => setHiddenError(state.error)}>
            {text("close")}
          </button>
        </div>
      ) : null}
      {open ? (
        <ol className="queue-items">
          {state.items.map((item, i) => {
            const locked = isLocked(state, i);
            return (
              <li key={item.id} data-item={item.id} title={[item.paths, item.text].filter((part) => part !== "").join("\n")}>
                <span className="queue-text">
                  {`${i + 1}. `}
                  {item.paths !== "" ? "📎 " : ""}
                  {item.text || item.paths}
                </span>
                {i === 0 && state.sending ? <span className="queue-sending">{text("chatSending")}</span> : null}
                {locked ? null : (
                  <>
                    <button type="button" className="button" disabled={state.waiting || i === firstFree} onClick={() => act("up", item.id)}>
                      {text("queue.up")}
                    </button>
                    <button type="button" className="button" disabled={state.waiting || i === state.items.length - 1} onClick={() => act("down", item.id)}>
                      {text("queue.down")}
                    </button>
                    <button type="button" className="button" disabled={state.waiting || editing !== undefined} onClick={() => setEditing(item.id)}>
                      {text("chatEdit")}
                    </button>
                  </>
                )}
                {i === 0 && state.sending ? null : (
                  <button type="button" className="button" disabled={state.waiting} onClick={() => act("cancel", item.id)}>
                    {text(locked ? "queue.dismiss" : "queue.remove")}
                  </button>
                )}
              </li>
            );
          })}
        </ol>
      ) : null}
      {editItem ? <Editor key={editItem.id} queue={queue} item={editItem} close={() => setEditing(undefined)} /> : null}
    </div>
  );
}
