// One conversation as the pane shows it: the pages of the chat stream merged
// in a fixed order, the more and search requests, and what a stream that
// ended leaves behind. Pure: the reader's loop owns time and the stream.
import type { AgentSettings, ChatMessage, ChatRow, Choice } from "../core/records.js";
import { isRecord } from "../core/values.js";

export interface SearchHit {
  /** The item it is in. */
  id: string;
  left: string;
  found: string;
  right: string;
}

export interface SearchState {
  query: string;
  request: number;
  hits: SearchHit[];
  incomplete: boolean;
  loading: boolean;
  failed: boolean;
  /** Where the next page of hits starts, when the computer has more. */
  next?: number;
}

export interface TurnState {
  on: boolean;
  /** Milliseconds: when the turn began. */
  since: number;
  verb: string;
  tokens: string;
}

export interface ConversationState {
  agent: string;
  none: string;
  why: string;
  asks: string;
  about: string;
  choices: Choice[];
  more: boolean;
  doing: string;
  items: ChatRow[];
  /** No first page yet. */
  waiting: boolean;
  settings?: AgentSettings;
  turn?: TurnState;
  older?: number;
  /** The computer can search the whole history. */
  searchable: boolean;
  /** Older items or history are being loaded. */
  fetching: boolean;
  search?: SearchState;
  /** Counts resets, so a search is sent again over the new history. */
  historyRevision: number;
}

export const emptyConversation: ConversationState = {
  agent: "",
  none: "",
  why: "",
  asks: "",
  about: "",
  choices: [],
  more: false,
  doing: "",
  items: [],
  waiting: true,
  searchable: false,
  fetching: false,
  historyRevision: 0,
};

type Question = Pick<ConversationState, "asks" | "about" | "choices" | "more">;

const questionOf = (state: ConversationState): Question => ({ asks: state.asks, about: state.about, choices: state.choices, more: state.more });
const noQuestion: Question = { asks: "", about: "", choices: [], more: false };

function readHit(value: unknown): SearchHit | undefined {
  if (!isRecord(value)) return undefined;
  const textOf = (v: unknown): string => (typeof v === "string" ? v : "");
  return { id: textOf(value["id"]), left: textOf(value["left"]), found: textOf(value["found"]), right: textOf(value["right"]) };
}

const wholeNumber = (value: unknown): number | undefined => (typeof value === "number" && Number.isSafeInteger(value) && value >= 0 ? value : undefined);

function mergeSearch(search: SearchState | undefined, answer: unknown): SearchState | undefined {
  if (!search || !isRecord(answer) || answer["request"] !== search.request || !Array.isArray(answer["hits"])) return search;
  const hits = answer["hits"].flatMap((hit) => readHit(hit) ?? []);
  const paged = answer["before"] !== undefined && answer["before"] !== null;
  const next = wholeNumber(answer["next"]);
  const merged: SearchState = {
    query: search.query,
    request: search.request,
    hits: paged ? [...search.hits, ...hits] : hits,
    incomplete: search.incomplete || answer["incomplete"] === true,
    loading: false,
    failed: false,
  };
  if (next !== undefined) merged.next = next;
  return merged;
}

function mergeItems(items: ChatRow[], page: ChatMessage): ChatRow[] {
  if (page.items.length === 0) return items;
  if (page.earlier) {
    const have = new Set(items.map((item) => item.id));
    const added = page.items.filter((item) => !have.has(item.id));
    return added.length === 0 ? items : [...added, ...items];
  }
  const out = [...items];
  for (const item of page.items) {
    let at = out.length - 1;
    while (at >= 0 && out[at]!.id !== item.id) at--;
    if (at >= 0) out[at] = item;
    else out.push(item);
  }
  return out;
}

/** Merges one page of the stream; `now` dates the turn's start. */
export function mergePage(state: ConversationState, page: ChatMessage, now: number): ConversationState {
  let next: ConversationState = { ...state };
  if (page.none !== undefined || page.reset) {
    next = { ...emptyConversation, ...questionOf(state), waiting: false, historyRevision: state.historyRevision + 1 };
    if (page.none !== undefined) {
      next.none = page.none;
      next.why = page.why;
    } else {
      next.agent = page.agent;
    }
  }
  if (page.settings) next.settings = page.settings;
  if (page.asks !== undefined) next = { ...next, asks: page.asks, about: page.about, choices: page.choices, more: page.more };
  if (page.doing !== undefined) next.doing = page.doing;
  if (page.turn) next.turn = { on: page.turn.on, since: now - page.turn.secs * 1000, verb: page.turn.verb, tokens: page.turn.tokens };
  if (page.older !== undefined) next.older = page.older;
  const history = isRecord(page.history) ? page.history : undefined;
  const pending = history?.["pending"];
  if (pending !== undefined) {
    next.searchable = true;
    next.fetching = typeof pending === "number" && pending > 0;
  } else if (page.earlier) {
    next.fetching = false;
  }
  const search = mergeSearch(next.search, history?.["search"]);
  if (search) next.search = search;
  next.items = mergeItems(next.items, page);
  // Any page means the stream is read again.
  next.waiting = false;
  return next;
}

/** What a stream that ended leaves: `seen` says whether any page ever came. */
export function endedState(state: ConversationState, seen: boolean): ConversationState {
  if (!seen) return { ...emptyConversation, why: "failed", waiting: false };
  const worth =
    state.settings !== undefined || state.search !== undefined || state.searchable || state.fetching || state.asks !== "" || state.choices.length > 0;
  if (!worth) return state;
  const { search: _, ...rest } = state;
  return { ...rest, ...noQuestion, waiting: true, fetching: false };
}

/** Whether earlier entries may be asked for now. */
export const canAskMore = (state: ConversationState): boolean => !state.waiting && !state.fetching && (state.older ?? 0) > 0;

/** The state while a search is out: paging the same query keeps its hits. */
export function searching(state: ConversationState, query: string, request: number, paging: boolean): ConversationState {
  const keep = paging && state.search?.query === query ? state.search : undefined;
  return { ...state, search: { query, request, hits: keep?.hits ?? [], incomplete: keep?.incomplete ?? false, loading: true, failed: false } };
}

/** A search that could not be sent; a later one has taken its place otherwise. */
export function searchUnsent(state: ConversationState, request: number): ConversationState {
  if (state.search?.request !== request) return state;
  return { ...state, search: { ...state.search, loading: false, failed: true } };
}

/**
 * What the pane shows while a new stream has no first page: the old list,
 * agent, turn and settings (without the Codex target), marked as waiting.
 */
export function keptWhileWaiting(old: ConversationState | undefined, now: ConversationState): ConversationState {
  if (!old || !(now.waiting || now.why === "failed") || (old.items.length === 0 && old.settings === undefined)) return now;
  const out: ConversationState = { ...now, items: old.items, agent: old.agent, waiting: true };
  if (old.turn) out.turn = old.turn;
  if (old.settings) {
    const { codexTarget: _, ...settings } = old.settings;
    out.settings = settings;
  }
  return out;
}
