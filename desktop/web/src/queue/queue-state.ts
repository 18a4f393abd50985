// The page's view of a conversation's message queue as a reducer: requests
// numbered so that only the latest one's answer counts, the computer's
// answer read whole, the locked first item, and when to read it again.
import { isRecord, text as textOf } from "../core/values.js";

export interface QueueItem {
  id: string;
  text: string;
  /** The attached files' paths as the computer lists them. */
  paths: string;
}

export interface QueueState {
  revision: string;
  items: QueueItem[];
  /** "", "manual", "unsure" or the word of the computer's own pause. */
  paused: string;
  sending: boolean;
  error: string;
  waiting: boolean;
  /** The number of the latest request. */
  latest: number;
}

export const initialQueue: QueueState = { revision: "", items: [], paused: "", sending: false, error: "", waiting: false, latest: 0 };

export type QueueAction = "list" | "add" | "pause" | "resume" | "up" | "down" | "cancel" | "edit";

export type QueueEvent =
  | { t: "sent"; seq: number; action: QueueAction }
  | { t: "reset"; seq: number }
  | { t: "answer"; seq: number; action: QueueAction; body: string }
  | { t: "failed"; seq: number; error: string };

type Listed = Pick<QueueState, "revision" | "items" | "paused" | "sending">;

/** The computer's answer: nothing for an empty one; a list without `items` is refused. */
export function readQueue(body: string): Listed | undefined {
  const value: unknown = body.trim() === "" ? null : JSON.parse(body);
  if (value === null || value === undefined || (isRecord(value) && Object.keys(value).length === 0)) return undefined;
  const items = isRecord(value) ? value["items"] : undefined;
  if (!isRecord(value) || !Array.isArray(items)) throw new Error("Invalid queue");
  return {
    revision: textOf(value["revision"]),
    paused: textOf(value["paused"]),
    sending: value["sending"] === true,
    items: items.map((item: unknown) => {
      const fields = isRecord(item) ? item : {};
      const paths = fields["paths"];
      return { id: textOf(fields["id"]), text: textOf(fields["text"]), paths: Array.isArray(paths) ? paths.map(textOf).join(" ") : textOf(paths) };
    }),
  };
}

export function reduceQueue(state: QueueState, event: QueueEvent): QueueState {
  switch (event.t) {
    case "reset":
      return { ...initialQueue, latest: event.seq };
    case "sent":
      return event.action === "list" ? { ...state, latest: event.seq } : { ...state, latest: event.seq, waiting: true, error: "" };
    case "answer": {
      if (event.seq !== state.latest) return state;
      let listed: Listed | undefined;
      try {
        listed = readQueue(event.body);
      } catch (error) {
        return { ...state, waiting: false, error: (error as Error).message };
      }
      if (!listed) return { ...state, waiting: false };
      return { ...state, ...listed, waiting: false, error: event.action === "list" ? state.error : "" };
    }
    case "failed":
      return event.seq === state.latest ? { ...state, waiting: false, error: event.error } : state;
  }
}

/** The first item while it is being typed, or while the computer is unsure it was. */
export const isLocked = (state: Pick<QueueState, "sending" | "paused">, index: number): boolean => index === 0 && (state.sending || state.paused === "unsure");

export const LIST_WITH_ITEMS_MS = 1_600;
export const LIST_EMPTY_MS = 6_000;

export const refreshDelay = (state: Pick<QueueState, "items">): number => (state.items.length > 0 ? LIST_WITH_ITEMS_MS : LIST_EMPTY_MS);

/** The editor may save: the queue unchanged since it opened, a text that is no command. */
export function canSave(state: Pick<QueueState, "revision" | "waiting">, openedAt: string, draft: string): boolean {
  return !state.waiting && state.revision === openedAt && draft.trim() !== "" && !draft.startsWith("/");
}

/** The pause line's text key. */
export const pauseNote = (paused: string): "queue.unsure" | "queue.paused" | "queue.check" | undefined =>
  paused === "" ? undefined : paused === "unsure" ? "queue.unsure" : paused === "manual" ? "queue.paused" : "queue.check";
