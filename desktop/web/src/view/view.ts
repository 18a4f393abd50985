// The view record: one window's desk (tabs and their pane trees, closed
// tabs and panes, the two side panels) as one JSON object. The native side
// stores it without reading it, so whatever comes back from window_state
// goes through readView, which makes a valid record of anything.

export type PaneNode = { t: "pane"; id: string; term: string; as?: "term" | "chat" };
export type SplitNode = { t: "split"; id: string; dir: "row" | "col"; kids: ViewNode[]; sizes: number[] };
export type ViewNode = PaneNode | SplitNode;

export interface Tab {
  id: string;
  root: ViewNode;
  focus: string;
  zoom: boolean;
}

export type Side = "left" | "right" | "up" | "down";
export type ClosedEntry = { k: "tab"; tab: Tab; at: number } | { k: "pane"; term: string; tab: string; by: string; side: Side; share: number };

export interface LeftPanel {
  open: boolean;
  width: number;
  by: "folder" | "state" | "computer";
  host?: string;
}

export interface RightPanel {
  open: boolean;
  width: number;
  file?: { term: string; path: string };
}

export interface ViewRecord {
  tabs: Tab[];
  active: string;
  closed: ClosedEntry[];
  left: LeftPanel;
  right: RightPanel;
}

export const WATCH = "watch";
const MAX_SPLIT_DEPTH = 12;
export const MAX_CLOSED = 20;

/** A fresh tab, split or pane id: the first 12 characters of a random UUID. */
export const newId = (): string => crypto.randomUUID().slice(0, 12);

export function emptyView(): ViewRecord {
  return {
    tabs: [],
    active: WATCH,
    closed: [],
    left: { open: true, width: 256, by: "folder" },
    right: { open: false, width: 380 },
  };
}

type Fields = Record<string, unknown>;
const fields = (value: unknown): Fields => (typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Fields) : {});
const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);
const textOf = (value: unknown): string => (typeof value === "string" ? value : "");
const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
const clamp = (value: unknown, low: number, high: number, otherwise: number): number => (finite(value) ? Math.min(high, Math.max(low, value)) : otherwise);

// Ids of one record: a stored id stays unless it is empty, "watch" or
// already held by an earlier node or tab.
class IdTaker {
  readonly #taken = new Set<string>();

  take(stored: unknown): string {
    let id = typeof stored === "string" && stored !== "" && stored !== WATCH && !this.#taken.has(stored) ? stored : newId();
    while (this.#taken.has(id)) id = newId();
    this.#taken.add(id);
    return id;
  }
}

function readNode(value: unknown, depth: number, ids: IdTaker): ViewNode | undefined {
  const stored = fields(value);
  if (stored["t"] === "pane") {
    const pane: PaneNode = { t: "pane", id: ids.take(stored["id"]), term: textOf(stored["term"]) };
    if (stored["as"] === "term" || stored["as"] === "chat") pane.as = stored["as"];
    return pane;
  }
  if (stored["t"] !== "split" || depth > MAX_SPLIT_DEPTH) return undefined;
  const id = ids.take(stored["id"]);
  const kids = list(stored["kids"]).flatMap((kid) => readNode(kid, depth + 1, ids) ?? []);
  if (kids.length === 0) return undefined;
  const dir = stored["dir"] === "col" ? "col" : "row";
  const storedSizes = list(stored["sizes"]).filter((size): size is number => finite(size) && size > 0);
  const sum = storedSizes.reduce((a, b) => a + b, 0);
  const sizes = storedSizes.length === kids.length && Math.abs(sum - 1) < 0.01 ? storedSizes : kids.map(() => 1 / kids.length);
  return simplified({ t: "split", id, dir, kids, sizes });
}

// One kid: the kid itself; a kid split the same way: its kids in its place.
export function simplified(split: SplitNode): ViewNode {
  if (split.kids.length === 1) return split.kids[0]!;
  const kids: ViewNode[] = [];
  const sizes: number[] = [];
  split.kids.forEach((kid, i) => {
    const share = split.sizes[i]!;
    if (kid.t === "split" && kid.dir === split.dir) {
      kids.push(...kid.kids);
      sizes.push(...kid.sizes.map((size) => size * share));
    } else {
      kids.push(kid);
      sizes.push(share);
    }
  });
  return { ...split, kids, sizes };
}

/** The panes of a tree, depth first in kid order. */
export function panes(node: ViewNode): PaneNode[] {
  return node.t === "pane" ? [node] : node.kids.flatMap(panes);
}

function readTab(value: unknown, ids: IdTaker): Tab | undefined {
  const stored = fields(value);
  const root = readNode(stored["root"], 0, ids);
  if (!root) return undefined;
  const id = ids.take(stored["id"]);
  const all = panes(root);
  const focus = (all.find((pane) => pane.id === stored["focus"]) ?? all[0]!).id;
  return { id, root, focus, zoom: stored["zoom"] === true && root.t === "split" };
}

const sides: readonly Side[] = ["left", "right", "up", "down"];

export function readView(value: unknown): ViewRecord {
  const stored = fields(value);
  const ids = new IdTaker();
  const tabs = list(stored["tabs"]).flatMap((tab) => readTab(tab, ids) ?? []);

  const storedActive = stored["active"];
  const active = storedActive === WATCH || tabs.some((tab) => tab.id === storedActive) ? (storedActive as string) : (tabs[0]?.id ?? WATCH);

  const closed = list(stored["closed"]).flatMap((item): ClosedEntry[] => {
    const entry = fields(item);
    if (entry["k"] === "tab") {
      const tab = readTab(entry["tab"], ids);
      return tab ? [{ k: "tab", tab, at: clamp(entry["at"], 0, 1000, 0) }] : [];
    }
    if (entry["k"] !== "pane" || textOf(entry["term"]) === "") return [];
    const side = sides.find((s) => s === entry["side"]) ?? "right";
    return [
      {
        k: "pane",
        term: textOf(entry["term"]),
        tab: textOf(entry["tab"]),
        by: textOf(entry["by"]),
        side,
        share: clamp(entry["share"], 0.08, 0.92, 0.5),
      },
    ];
  });

  const storedLeft = fields(stored["left"]);
  const left: LeftPanel = {
    open: storedLeft["open"] !== false,
    width: clamp(storedLeft["width"], 200, 420, 256),
    by: storedLeft["by"] === "state" || storedLeft["by"] === "computer" ? storedLeft["by"] : "folder",
  };
  if (typeof storedLeft["host"] === "string") left.host = storedLeft["host"];

  const storedRight = fields(stored["right"]);
  const right: RightPanel = { open: storedRight["open"] === true, width: clamp(storedRight["width"], 260, 720, 380) };
  const file = fields(storedRight["file"]);
  if (textOf(file["term"]) !== "" && textOf(file["path"]) !== "") {
    right.file = { term: textOf(file["term"]), path: textOf(file["path"]) };
  }

  return { tabs, active, closed: closed.slice(-MAX_CLOSED), left, right };
}
