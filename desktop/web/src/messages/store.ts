// One message store per terminal id, shared by every pane of the desk that
// shows the terminal and kept in local storage under corvanel.chat.<id>, so
// a reload or another window finds the draft, files and pending messages.
import { fields, flag, isRecord, list, number, text } from "../core/values.js";
import { belongsTo } from "../core/terminal-id.js";
import { type DeskMemory, shelf } from "../kit/desk-memory.js";
import type { Pending } from "./pending.js";
import type { AttachedFile, Notice, Said } from "./rules.js";

export interface Staged {
  id: string;
  draft: string;
  files: AttachedFile[];
}

/** A file on its way to the computer, or one that failed; not saved. */
export interface Upload {
  seq: number;
  name: string;
  error?: Said;
  /** Closes the upload's stream. */
  abort?: AbortController;
}

export interface MessageState {
  draft: string;
  files: AttachedFile[];
  pending: Pending[];
  staged: Staged[];
  uploads: Upload[];
  notice?: Notice;
}

export const empty: MessageState = { draft: "", files: [], pending: [], staged: [], uploads: [] };

export const storageKey = (termId: string): string => `corvanel.chat.${termId}`;

const readFile = (value: unknown): AttachedFile => {
  const file = fields(value);
  return { name: text(file["name"]), path: text(file["path"]), seq: number(file["seq"]) };
};

const readFiles = (value: unknown): AttachedFile[] => list(value).map(readFile);

function readPending(value: unknown): Pending {
  const message = fields(value);
  const from = fields(message["from"]);
  return {
    id: text(message["id"]),
    text: text(message["text"]),
    at: number(message["at"]),
    typed: flag(message["typed"]),
    unsure: flag(message["unsure"]),
    seen: list(message["seen"]).map(text),
    after: text(message["after"]),
    queued: flag(message["queued"]),
    from: { draft: text(from["draft"]), files: readFiles(from["files"]), ...(flag(from["queue"]) ? { queue: true } : {}) },
  };
}

const isStaged = (value: unknown): boolean =>
  isRecord(value) && typeof value["id"] === "string" && typeof value["draft"] === "string" && Array.isArray(value["files"]);

/** A saved copy, or nothing when the value is not one. */
export function readSaved(raw: string | null): MessageState | undefined {
  if (raw === null) return undefined;
  let value: unknown;
  try {
    value = JSON.parse(raw);
  } catch {
    return undefined;
  }
  if (!isRecord(value) || typeof value["draft"] !== "string") return undefined;
  const { files, pending, staged } = value;
  if (!Array.isArray(files) || !Array.isArray(pending)) return undefined;
  if (staged !== undefined && !(Array.isArray(staged) && staged.every(isStaged))) return undefined;
  return {
    draft: value["draft"],
    files: readFiles(files),
    pending: pending.map(readPending).filter((message) => message.id !== ""),
    staged: list(staged).map((entry) => {
      const kept = fields(entry);
      return { id: text(kept["id"]), draft: text(kept["draft"]), files: readFiles(kept["files"]) };
    }),
    uploads: [],
  };
}

const isEmpty = (state: MessageState): boolean => state.draft === "" && state.files.length === 0 && state.pending.length === 0 && state.staged.length === 0;

type Listener = () => void;

export class MessageStore {
  readonly termId: string;
  /** Ids of messages whose request is under way in this page. */
  readonly inFlight = new Set<string>();
  #state: MessageState;
  #listeners = new Set<Listener>();
  #saveQueued = false;

  constructor(termId: string) {
    this.termId = termId;
    const saved = readSaved(storage()?.getItem(storageKey(termId)) ?? null) ?? empty;
    // After a reload nobody knows what became of a message still being sent.
    const pending = saved.pending.map((message) => (message.typed || message.unsure ? message : { ...message, unsure: true }));
    this.#state = { ...saved, pending };
  }

  get state(): MessageState {
    return this.#state;
  }

  subscribe = (listener: Listener): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  /**
   * Changes the state. Pending and staged messages are saved at once; a
   * draft or files change once per turn of the event loop, as typing makes
   * many.
   */
  update(change: (state: MessageState) => MessageState): void {
    const before = this.#state;
    const after = change(before);
    if (after === before) return;
    this.#state = after;
    if (after.pending !== before.pending || after.staged !== before.staged) this.save();
    else if (after.draft !== before.draft || after.files !== before.files) this.#saveSoon();
    for (const listener of this.#listeners) listener();
  }

  #saveSoon(): void {
    if (this.#saveQueued) return;
    this.#saveQueued = true;
    setTimeout(() => {
      this.#saveQueued = false;
      this.save();
    }, 0);
  }

  save(): void {
    const place = storage();
    if (!place) return;
    const { draft, files, pending, staged } = this.#state;
    try {
      if (isEmpty(this.#state)) place.removeItem(storageKey(this.termId));
      else place.setItem(storageKey(this.termId), JSON.stringify({ draft, files, pending, staged }));
    } catch {
      // A full or refused storage keeps the page's copy only.
    }
  }

  /** Another window changed the saved copy: take it, keeping own messages in flight that it lacks. */
  reload(raw: string | null): void {
    const saved = readSaved(raw) ?? empty;
    const own = this.#state.pending.filter((message) => this.inFlight.has(message.id) && !saved.pending.some((other) => other.id === message.id));
    const { notice, uploads } = this.#state;
    this.#state = { ...saved, pending: [...saved.pending, ...own], uploads, ...(notice ? { notice } : {}) };
    for (const listener of this.#listeners) listener();
  }
}

function storage(): Storage | undefined {
  try {
    return typeof localStorage === "undefined" ? undefined : localStorage;
  } catch {
    return undefined;
  }
}

const stores = shelf("term", (termId) => new MessageStore(termId));

/** The store of a terminal in this desk, made on first use and kept while the terminal is listed. */
export const storeFor = (memory: DeskMemory, termId: string): MessageStore => memory.take(stores, termId);

/** Deletes the saved copies of a computer's terminals that are not in `keep`. */
export function forgetTerminals(prefix: string, keep: ReadonlySet<string>): void {
  const place = storage();
  if (!place) return;
  const ids = Array.from({ length: place.length }, (_, i) => place.key(i) ?? "")
    .filter((key) => key.startsWith(storageKey("")))
    .map((key) => key.slice(storageKey("").length));
  for (const id of ids) {
    if (belongsTo(prefix, id) && !keep.has(id)) place.removeItem(storageKey(id));
  }
}

/**
 * Keeps a desk's stores in step with the saved copies: another window's
 * change is taken, and every store is saved as the page goes away. Gives the
 * listeners' removal.
 */
export function followSaved(memory: DeskMemory): () => void {
  const prefix = storageKey("");
  const changed = (event: StorageEvent): void => {
    if (event.key?.startsWith(prefix)) memory.on(stores).get(event.key.slice(prefix.length))?.reload(event.newValue);
  };
  const saveAll = (): void => {
    for (const store of memory.on(stores).values()) store.save();
  };
  const hidden = (): void => {
    if (document.visibilityState === "hidden") saveAll();
  };
  window.addEventListener("storage", changed);
  window.addEventListener("pagehide", saveAll);
  document.addEventListener("visibilitychange", hidden);
  return () => {
    window.removeEventListener("storage", changed);
    window.removeEventListener("pagehide", saveAll);
    document.removeEventListener("visibilitychange", hidden);
  };
}
