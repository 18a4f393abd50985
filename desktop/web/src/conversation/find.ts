// Finding in a conversation: over the computer's search when it offers one,
// else over the entries loaded here; what the count says, and what to do
// when the current hit lies in entries not loaded yet.
import type { ChatRow } from "../core/records.js";
import type { ConversationState, SearchHit } from "../model/conversation-state.js";

export const SEARCH_AFTER_MS = 180;
const AROUND = 40;

/** Every case-insensitive occurrence of the query in each item's title and text. */
export function localHits(items: readonly ChatRow[], query: string): SearchHit[] {
  const wanted = query.toLowerCase();
  if (wanted === "") return [];
  const hits: SearchHit[] = [];
  for (const item of items) {
    for (const field of [item.title, item.text]) {
      const lower = field.toLowerCase();
      for (let at = lower.indexOf(wanted); at >= 0; at = lower.indexOf(wanted, at + wanted.length)) {
        hits.push({
          id: item.id,
          left: field.slice(Math.max(0, at - AROUND), at),
          found: field.slice(at, at + wanted.length),
          right: field.slice(at + wanted.length, at + wanted.length + AROUND),
        });
      }
    }
  }
  return hits;
}

export interface FindView {
  hits: SearchHit[];
  loading: boolean;
  failed: boolean;
  /** Results may be missing: the answer was incomplete, or only a part is loaded here. */
  limited: boolean;
  /** Where the next page of the computer's hits starts. */
  next?: number | undefined;
}

/** The hits for a query over the state, and what may be said about them. */
/** What the find reads of the state. */
export interface FindSource {
  items: ConversationState["items"];
  searchable: boolean;
  search: ConversationState["search"] | undefined;
  older: number | undefined;
}

export function findView(state: FindSource, query: string): FindView {
  if (query === "") return { hits: [], loading: false, failed: false, limited: false };
  if (state.searchable) {
    const search = state.search?.query === query ? state.search : undefined;
    return {
      hits: search?.hits ?? [],
      loading: search?.loading ?? true,
      failed: search?.failed ?? false,
      limited: search?.incomplete ?? false,
      next: search?.next,
    };
  }
  return { hits: localHits(state.items, query), loading: false, failed: false, limited: (state.older ?? 0) > 0 };
}

/** The count beside the field; nothing for an empty query. */
export function countText(view: FindView, current: number, words: { loading: string; noMatch: string }): string {
  if (view.loading) return words.loading;
  if (view.hits.length > 0) return `${current + 1} / ${view.hits.length}${view.next !== undefined ? "+" : ""}`;
  return view.failed || view.limited ? "" : words.noMatch;
}

/** One step through the hits, cycling. */
export const stepHit = (current: number, count: number, by: 1 | -1): number => (count === 0 ? 0 : (current + by + count) % count);

/** What the view does for a hit: show it, load earlier entries, wait for them, or give up. */
export function reachHit(state: ConversationState, id: string): "show" | "more" | "wait" | "failed" {
  if (state.items.some((item) => item.id === id)) return "show";
  if (state.fetching || state.waiting) return "wait";
  return (state.older ?? 0) > 0 ? "more" : "failed";
}

/** The hit's context with runs of white space as single blanks. */
export const contextOf = (hit: SearchHit): { left: string; found: string; right: string } => {
  const one = (text: string): string => text.replace(/\s+/g, " ");
  return { left: one(hit.left), found: one(hit.found), right: one(hit.right) };
};
