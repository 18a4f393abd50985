// Which entries of a conversation are drawn: the last ones while the list
// follows its end, more above as the person scrolls up, all from the top
// once reached; the rest are neither parsed nor kept in the page.
import type { ChatEntry } from "../core/agent-view.js";
import { entryKey } from "./entries.js";

/** Entries drawn at first, and added each time the list nears its top. */
export const WINDOW_ENTRIES = 60;

/** Where the drawn entries start: the last ones, the first one, or a kept entry. */
export type WindowFrom = { from: "tail" } | { from: "top" } | { from: "entry"; key: string };

export const TAIL: WindowFrom = { from: "tail" };

export function windowStart(entries: readonly ChatEntry[], from: WindowFrom): number {
  const tail = Math.max(0, entries.length - WINDOW_ENTRIES);
  if (from.from === "top") return 0;
  if (from.from === "tail") return tail;
  const at = entries.findIndex((entry) => entryKey(entry) === from.key);
  return at < 0 ? tail : at;
}

/** The window grown by one step upwards from `start`. */
export function grownFrom(entries: readonly ChatEntry[], start: number): WindowFrom {
  const next = start - WINDOW_ENTRIES;
  return next <= 0 ? { from: "top" } : { from: "entry", key: entryKey(entries[next]!) };
}

/** The window held where it starts now, so new entries do not slide it. */
export function heldAt(entries: readonly ChatEntry[], start: number): WindowFrom {
  return start === 0 ? { from: "top" } : { from: "entry", key: entryKey(entries[start]!) };
}

/** The index of the entry that shows an item (a command group holds several). */
export function entryOf(entries: readonly ChatEntry[], id: string): number {
  return entries.findIndex((entry) => (Array.isArray(entry) ? entry.some((item) => item.id === id) : entry.id === id));
}
