// The Watch view's tiles and the asking bar's askers as pure functions of
// the shown rows: their order, the columns and the wide tiles, the next
// asker, how often a tile's screen is read, and the bar's quiet summary.
import type { DeskRow } from "../model/cache.js";
import { type DisplayState, type ListView, byRowOrder, displayState } from "../model/terminal-list.js";

export interface Tile {
  row: DeskRow;
  state: DisplayState;
  wide: boolean;
}

export interface TileGrid {
  tiles: Tile[];
  columns: number;
}

const byAge = (a: DeskRow, b: DeskRow): number => a.updatedAt - b.updatedAt || byRowOrder(a, b);

/** Blocked tiles oldest first, then failed, finished and working ones in row order. */
export function tileGrid(rows: readonly DeskRow[]): TileGrid {
  const sorted = [...rows].sort(byRowOrder);
  const of = (state: DisplayState) => sorted.filter((row) => displayState(row) === state);
  const blocked = of("blocked").sort(byAge);
  const rest = [...of("error"), ...of("done"), ...of("working")];
  const count = blocked.length + rest.length;
  const wide = 2 * blocked.length < count;
  return {
    tiles: [...blocked.map((row) => ({ row, state: "blocked" as const, wide })), ...rest.map((row) => ({ row, state: displayState(row), wide: false }))],
    columns: Math.max(1, Math.ceil(Math.sqrt(count))),
  };
}

/** A tile's flex: a basis of min(1, share) of the row less 12 px, growing by its share. */
export function tileFlex(wide: boolean, columns: number): string {
  const share = (wide ? 2 : 1) / columns;
  return `${share} 1 calc(${Math.min(1, share) * 100}% - 12px)`;
}

/** The terminals left out of the tiles: idle ones, in row order. */
export const idleRows = (rows: readonly DeskRow[]): DeskRow[] => [...rows].sort(byRowOrder).filter((row) => displayState(row) === "idle");

export interface Answered {
  id: string;
  updatedAt: number;
}

/** The blocked rows, oldest first, without the one just answered (until its prompt changes). */
export function askers(rows: readonly DeskRow[], answered: Answered | undefined): DeskRow[] {
  return rows.filter((row) => displayState(row) === "blocked" && !(answered && row.id === answered.id && row.updatedAt === answered.updatedAt)).sort(byAge);
}

/** The asker after the one in the focused pane, wrapping; the first when the pane shows none. */
export function nextAsker(list: readonly DeskRow[], focusedTerm: string | undefined): DeskRow | undefined {
  const at = list.findIndex((row) => row.id === focusedTerm);
  return list[(at + 1) % Math.max(1, list.length)];
}

export const SCREEN_EVERY_MS = 1_500;
export const SCREEN_FINISHED_MS = 9_000;
export const SEEN_EVERY_MS = 1_500;

/** The wait before a tile's next `screen`: finished and failed terminals change little. */
export const screenDelay = (state: DisplayState): number => (state === "done" || state === "error" ? SCREEN_FINISHED_MS : SCREEN_EVERY_MS);

export type BarSummary = { key: "off" | "connecting" | "quiet" } | { key: "counts"; counts: { key: "nError" | "nWorking" | "nDone"; n: number }[] };

/** What the bar says without an asker. */
export function barSummary(list: Pick<ListView, "running" | "known" | "rows">): BarSummary {
  if (!list.running) return { key: "off" };
  if (!list.known) return { key: "connecting" };
  const count = (state: DisplayState) => list.rows.filter((row) => displayState(row) === state).length;
  const counts = (
    [
      ["nError", count("error")],
      ["nWorking", count("working")],
      ["nDone", count("done")],
    ] as const
  )
    .filter(([, n]) => n > 0)
    .map(([key, n]) => ({ key, n }));
  return counts.length > 0 ? { key: "counts", counts } : { key: "quiet" };
}

export interface AllowPlace {
  /** The focused pane's terminal, if any. */
  focusedTerm: string | undefined;
  /** The computer filter hides it. */
  hidden: boolean;
  readOnly: boolean;
  /** A prompt card on the focused pane takes the action. */
  cardTakes: boolean;
  watchShown: boolean;
  firstAsker: string | undefined;
}

/** Who the `allow` action goes to. */
export function allowRoute(place: AllowPlace): "nothing" | "card" | "bar" {
  if (place.focusedTerm !== undefined && (place.hidden || place.readOnly)) return "nothing";
  if (place.cardTakes) return "card";
  if (place.firstAsker !== undefined && (place.watchShown || place.focusedTerm === place.firstAsker)) return "bar";
  return "nothing";
}
