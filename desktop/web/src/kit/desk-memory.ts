// What one desk keeps about its terminals and panes while they last: each
// concern on a shelf of its own, filled during render or by effects, and
// emptied by the desk when a terminal leaves its list or a pane closes. The
// desk makes one and hands it down; two desks never share one.
import { createContext, useContext } from "react";

/** A shelf of one concern: what it holds, keyed by terminal id or by pane id. */
export interface Shelf<V> {
  readonly by: "term" | "pane";
  /** Makes the entry of an id on first use. */
  readonly make: (id: string) => V;
}

export const shelf = <V>(by: Shelf<V>["by"], make: (id: string) => V): Shelf<V> => ({ by, make });

/** A shelf whose entries are set and cleared by hand. */
export const plainShelf = <V>(by: Shelf<V>["by"]): Shelf<V | undefined> => shelf(by, () => undefined);

export class DeskMemory {
  readonly #shelves = new Map<Shelf<unknown>, Map<string, unknown>>();

  /** The entries of a shelf. */
  on<V>(kind: Shelf<V>): Map<string, V> {
    let entries = this.#shelves.get(kind as Shelf<unknown>);
    if (!entries) {
      entries = new Map();
      this.#shelves.set(kind as Shelf<unknown>, entries);
    }
    return entries as Map<string, V>;
  }

  /** The entry of an id, made on first use. */
  take<V>(kind: Shelf<V>, id: string): V {
    const entries = this.on(kind);
    if (entries.has(id)) return entries.get(id)!;
    const made = kind.make(id);
    entries.set(id, made);
    return made;
  }

  /** The terminal or pane ids something is kept for. */
  ids(by: Shelf<unknown>["by"]): Set<string> {
    const ids = new Set<string>();
    for (const [kind, entries] of this.#shelves) if (kind.by === by) for (const id of entries.keys()) ids.add(id);
    return ids;
  }

  /** Empties every shelf of the ids `keep` refuses. */
  forget(by: Shelf<unknown>["by"], keep: (id: string) => boolean): void {
    for (const [kind, entries] of this.#shelves) if (kind.by === by) for (const id of [...entries.keys()]) if (!keep(id)) entries.delete(id);
  }
}

export const DeskMemoryContext = createContext<DeskMemory | undefined>(undefined);

/** The memory of the desk this component is drawn in. */
export function useDeskMemory(): DeskMemory {
  const memory = useContext(DeskMemoryContext);
  if (!memory) throw new Error("drawn outside a desk");
  return memory;
}
