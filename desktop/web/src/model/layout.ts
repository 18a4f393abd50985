// The desk's operations: each a pure function from a view (and arguments)
// to a new view, the same view when its target does not exist. The window
// applies them through applyDesk, the one reducer, and saves every result.
import { belongsTo, isRemote, remotePrefix } from "../core/terminal-id.js";
import {
  type ClosedEntry,
  MAX_CLOSED,
  type PaneNode,
  type Side,
  type SplitNode,
  type Tab,
  type ViewNode,
  type ViewRecord,
  WATCH,
  emptyView,
  newId,
  panes,
  simplified,
} from "../view/view.js";

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

const EPSILON = 0.000001;
const SIZE_FLOOR = 0.08;
export const LEFT_WIDTH = { low: 200, high: 420 } as const;
export const RIGHT_WIDTH = { low: 260, high: 720 } as const;

const dirOf = (side: Side): "row" | "col" => (side === "left" || side === "right" ? "row" : "col");
const before = (side: Side): boolean => side === "left" || side === "up";
const clampTo = (value: number, low: number, high: number): number => Math.min(high, Math.max(low, value));

function freshPane(term: string): PaneNode {
  return { t: "pane", id: newId(), term };
}

function freshTab(pane: PaneNode): Tab {
  return { id: newId(), root: pane, focus: pane.id, zoom: false };
}

const hasNode = (node: ViewNode, id: string): boolean => node.id === id || (node.t === "split" && node.kids.some((kid) => hasNode(kid, id)));

function tabOfPane(view: ViewRecord, pane: string): Tab | undefined {
  return view.tabs.find((tab) => panes(tab.root).some((p) => p.id === pane));
}

function paneById(view: ViewRecord, pane: string): PaneNode | undefined {
  for (const tab of view.tabs) {
    const found = panes(tab.root).find((p) => p.id === pane);
    if (found) return found;
  }
  return undefined;
}

const activeTabOf = (view: ViewRecord): Tab | undefined => view.tabs.find((tab) => tab.id === view.active);

/** The focused pane of the active tab; none while Watch shows. */
export function focusedPane(view: ViewRecord): PaneNode | undefined {
  const tab = activeTabOf(view);
  return tab ? panes(tab.root).find((p) => p.id === tab.focus) : undefined;
}

function replaceTab(view: ViewRecord, tab: Tab): ViewRecord {
  return { ...view, tabs: view.tabs.map((t) => (t.id === tab.id ? tab : t)) };
}

function mapPanes(node: ViewNode, change: (pane: PaneNode) => PaneNode): ViewNode {
  return node.t === "pane" ? change(node) : { ...node, kids: node.kids.map((kid) => mapPanes(kid, change)) };
}

function withClosed(view: ViewRecord, entry: ClosedEntry): ViewRecord {
  return { ...view, closed: [...view.closed, entry].slice(-MAX_CLOSED) };
}

/** Puts a new node beside the target node of a tree, taking `share` of the target's space. */
export function insertBeside(node: ViewNode, target: string, side: Side, added: ViewNode, share = 0.5): ViewNode {
  const dir = dirOf(side);
  const first = before(side);
  if (node.id === target) {
    return {
      t: "split",
      id: newId(),
      dir,
      kids: first ? [added, node] : [node, added],
      sizes: first ? [share, 1 - share] : [1 - share, share],
    };
  }
  if (node.t === "pane") return node;
  const at = node.kids.findIndex((kid) => kid.id === target);
  if (at >= 0 && node.dir === dir) {
    const size = node.sizes[at]!;
    const kids = [...node.kids];
    const sizes = [...node.sizes];
    sizes[at] = size * (1 - share);
    const place = first ? at : at + 1;
    kids.splice(place, 0, added);
    sizes.splice(place, 0, size * share);
    return { ...node, kids, sizes };
  }
  return { ...node, kids: node.kids.map((kid) => insertBeside(kid, target, side, added, share)) };
}

interface Removed {
  root: ViewNode;
  neighbour: ViewNode;
  side: Side;
  share: number;
}

// Takes a pane that is not the root out of its tree; its neighbour takes
// its size and the tree invariant is kept on the way up.
function removePane(node: ViewNode, pane: string): Removed | undefined {
  if (node.t === "pane") return undefined;
  const at = node.kids.findIndex((kid) => kid.id === pane);
  if (at >= 0) {
    const by = at > 0 ? at - 1 : 1;
    const neighbour = node.kids[by]!;
    const size = node.sizes[at]!;
    const sizes = node.sizes.map((s, i) => (i === by ? s + size : s)).filter((_, i) => i !== at);
    const kids = node.kids.filter((_, i) => i !== at);
    const side: Side = by < at ? (node.dir === "row" ? "right" : "down") : node.dir === "row" ? "left" : "up";
    return { root: simplified({ ...node, kids, sizes }), neighbour, side, share: size / (size + node.sizes[by]!) };
  }
  for (const [i, kid] of node.kids.entries()) {
    const removed = removePane(kid, pane);
    if (removed) {
      const kids = node.kids.map((k, j) => (j === i ? removed.root : k));
      return { ...removed, root: simplified({ ...node, kids }) };
    }
  }
  return undefined;
}

interface Taken {
  view: ViewRecord;
  /** Where the pane stood, for a closed entry; none when its tab went with it. */
  place?: { by: string; side: Side; share: number };
}

// A pane out of its tab without a closed entry: the tab goes when it was
// the tab's only pane.
function takePane(view: ViewRecord, tab: Tab, pane: string): Taken {
  if (tab.root.id === pane) return { view: dropTab(view, tab.id) };
  const removed = removePane(tab.root, pane);
  if (!removed) return { view };
  const wasFocus = tab.focus === pane;
  const next: Tab = {
    ...tab,
    root: removed.root,
    focus: wasFocus ? panes(removed.neighbour)[0]!.id : tab.focus,
    zoom: tab.zoom && !wasFocus && removed.root.t === "split",
  };
  return {
    view: replaceTab(view, next),
    place: { by: removed.neighbour.id, side: removed.side, share: removed.share },
  };
}

// The tab out of the strip; when it was active the tab now at its index
// (or the last) becomes active, or Watch when none is left.
function dropTab(view: ViewRecord, tab: string): ViewRecord {
  const at = view.tabs.findIndex((t) => t.id === tab);
  if (at < 0) return view;
  const tabs = view.tabs.filter((t) => t.id !== tab);
  if (view.active !== tab) return { ...view, tabs };
  return { ...view, tabs, active: tabs[Math.min(at, tabs.length - 1)]?.id ?? WATCH };
}

const showsTerminal = (tab: Tab): boolean => panes(tab.root).some((p) => p.term !== "");

export function newTab(view: ViewRecord, term = ""): ViewRecord {
  const tab = freshTab(freshPane(term));
  const at = view.tabs.findIndex((t) => t.id === view.active);
  const tabs = [...view.tabs];
  tabs.splice(at < 0 ? tabs.length : at + 1, 0, tab);
  return { ...view, tabs, active: tab.id };
}

export function focusPane(view: ViewRecord, pane: string): ViewRecord {
  const tab = tabOfPane(view, pane);
  if (!tab) return view;
  return { ...replaceTab(view, { ...tab, focus: pane, zoom: tab.zoom && tab.focus === pane }), active: tab.id };
}

function paneShowing(view: ViewRecord, term: string): PaneNode | undefined {
  return view.tabs.flatMap((tab) => panes(tab.root)).find((p) => p.term === term);
}

export function setPaneTerm(view: ViewRecord, pane: string, term: string): ViewRecord {
  const tab = tabOfPane(view, pane);
  if (!tab) return view;
  return replaceTab(view, { ...tab, root: mapPanes(tab.root, (p) => (p.id === pane ? { t: "pane", id: p.id, term } : p)) });
}

export function setPaneAs(view: ViewRecord, pane: string, as: "term" | "chat"): ViewRecord {
  const tab = tabOfPane(view, pane);
  if (!tab) return view;
  return replaceTab(view, { ...tab, root: mapPanes(tab.root, (p) => (p.id === pane ? { ...p, as } : p)) });
}

export function openTerminal(view: ViewRecord, term: string): ViewRecord {
  const shown = paneShowing(view, term);
  if (shown) return focusPane(view, shown.id);
  const focused = focusedPane(view);
  if (focused && focused.term === "") return setPaneTerm(view, focused.id, term);
  return newTab(view, term);
}

export function goToTerminal(view: ViewRecord, term: string): ViewRecord {
  const shown = paneShowing(view, term);
  if (shown) return focusPane(view, shown.id);
  const focused = focusedPane(view);
  return focused ? setPaneTerm(view, focused.id, term) : newTab(view, term);
}

export function splitPane(view: ViewRecord, pane: string, side: Side, term = ""): ViewRecord {
  const tab = tabOfPane(view, pane);
  if (!tab) return view;
  const added = freshPane(term);
  return { ...replaceTab(view, { ...tab, root: insertBeside(tab.root, pane, side, added), focus: added.id, zoom: false }), active: tab.id };
}

export function movePane(view: ViewRecord, pane: string, target: string, side: Side): ViewRecord {
  if (pane === target) return view;
  const from = tabOfPane(view, pane);
  const moved = paneById(view, pane);
  if (!from || !moved || !tabOfPane(view, target)) return view;
  const taken = takePane(view, from, pane).view;
  const to = tabOfPane(taken, target)!;
  return { ...replaceTab(taken, { ...to, root: insertBeside(to.root, target, side, moved), focus: pane, zoom: false }), active: to.id };
}

export function openBeside(view: ViewRecord, term: string, side: Side): ViewRecord {
  const focused = focusedPane(view);
  if (!focused) return openTerminal(view, term);
  const shown = paneShowing(view, term);
  if (shown) return movePane(view, shown.id, focused.id, side);
  if (focused.term !== "") return splitPane(view, focused.id, side, term);
  return setPaneTerm(view, focused.id, term);
}

/** Whether the terminal has a conversation view to offer. */
export type CanChat = (term: string) => boolean;

/** The view a pane shows: its own choice, else the terminal's. */
export function paneView(pane: PaneNode, canChat: CanChat): "term" | "chat" {
  return pane.as ?? (canChat(pane.term) ? "chat" : "term");
}

export function toggleChatTerm(view: ViewRecord, pane: string, canChat: CanChat): ViewRecord {
  const found = paneById(view, pane);
  if (!found) return view;
  if (paneView(found, canChat) === "chat") return setPaneAs(view, pane, "term");
  return canChat(found.term) ? setPaneAs(view, pane, "chat") : view;
}

/** The rectangles of a tree's panes, as fractions of the tab area. */
export function paneRects(node: ViewNode, rect: Rect = { x: 0, y: 0, w: 1, h: 1 }): { pane: PaneNode; rect: Rect }[] {
  if (node.t === "pane") return [{ pane: node, rect }];
  let start = 0;
  return node.kids.flatMap((kid, i) => {
    const size = node.sizes[i]!;
    const part =
      node.dir === "row"
        ? { x: rect.x + rect.w * start, y: rect.y, w: rect.w * size, h: rect.h }
        : { x: rect.x, y: rect.y + rect.h * start, w: rect.w, h: rect.h * size };
    start += size;
    return paneRects(kid, part);
  });
}

export interface Divider {
  split: string;
  /** Divider i moves the boundary between kids i and i + 1. */
  index: number;
  dir: "row" | "col";
  /** Where it lies across the split's direction, and the split's own box, as fractions of the tab area. */
  at: number;
  box: Rect;
}

/** The dividers of every split of a tree, at their kid boundaries. */
export function dividers(node: ViewNode, rect: Rect = { x: 0, y: 0, w: 1, h: 1 }): Divider[] {
  if (node.t === "pane") return [];
  const out: Divider[] = [];
  let start = 0;
  node.kids.forEach((kid, i) => {
    const size = node.sizes[i]!;
    const part =
      node.dir === "row"
        ? { x: rect.x + rect.w * start, y: rect.y, w: rect.w * size, h: rect.h }
        : { x: rect.x, y: rect.y + rect.h * start, w: rect.w, h: rect.h * size };
    if (i > 0) out.push({ split: node.id, index: i - 1, dir: node.dir, at: node.dir === "row" ? part.x : part.y, box: rect });
    out.push(...dividers(kid, part));
    start += size;
  });
  return out;
}

export function focusToward(view: ViewRecord, side: Side): ViewRecord {
  const tab = activeTabOf(view);
  if (!tab) return view;
  const rects = paneRects(tab.root);
  const f = rects.find(({ pane }) => pane.id === tab.focus)?.rect;
  if (!f) return view;
  let best: { id: string; gap: number; overlap: number } | undefined;
  for (const { pane, rect: c } of rects) {
    if (pane.id === tab.focus) continue;
    const gap = { left: f.x - (c.x + c.w), right: c.x - (f.x + f.w), up: f.y - (c.y + c.h), down: c.y - (f.y + f.h) }[side];
    const across = dirOf(side) === "row";
    const overlap = across ? Math.min(f.y + f.h, c.y + c.h) - Math.max(f.y, c.y) : Math.min(f.x + f.w, c.x + c.w) - Math.max(f.x, c.x);
    if (gap < -EPSILON || overlap <= EPSILON) continue;
    const better = !best || gap < best.gap - EPSILON || (Math.abs(gap - best.gap) <= EPSILON && overlap > best.overlap + EPSILON);
    if (better) best = { id: pane.id, gap, overlap };
  }
  return best ? focusPane(view, best.id) : view;
}

export function showTab(view: ViewRecord, tab: string): ViewRecord {
  return tab === WATCH || view.tabs.some((t) => t.id === tab) ? { ...view, active: tab } : view;
}

export function stepTab(view: ViewRecord, by: 1 | -1): ViewRecord {
  const count = view.tabs.length;
  if (count === 0) return view;
  const at = view.tabs.findIndex((t) => t.id === view.active);
  const next = at < 0 ? (by > 0 ? 0 : count - 1) : (at + by + count) % count;
  return { ...view, active: view.tabs[next]!.id };
}

export function closeTab(view: ViewRecord, tab: string): ViewRecord {
  const at = view.tabs.findIndex((t) => t.id === tab);
  if (at < 0) return view;
  const found = view.tabs[at]!;
  const dropped = dropTab(view, tab);
  return showsTerminal(found) ? withClosed(dropped, { k: "tab", tab: found, at }) : dropped;
}

export function closePane(view: ViewRecord, pane: string): ViewRecord {
  const tab = tabOfPane(view, pane);
  if (!tab) return view;
  if (tab.root.id === pane) return closeTab(view, tab.id);
  const term = paneById(view, pane)!.term;
  const { view: taken, place } = takePane(view, tab, pane);
  return term !== "" && place ? withClosed(taken, { k: "pane", term, tab: tab.id, ...place }) : taken;
}

export function reopenClosed(view: ViewRecord): ViewRecord {
  const entry = view.closed.at(-1);
  if (!entry) return view;
  const rest: ViewRecord = { ...view, closed: view.closed.slice(0, -1) };
  if (entry.k === "tab") {
    const tabs = [...rest.tabs];
    tabs.splice(Math.min(entry.at, tabs.length), 0, entry.tab);
    return { ...rest, tabs, active: entry.tab.id };
  }
  if (paneShowing(rest, entry.term)) return openTerminal(rest, entry.term);
  const tab = rest.tabs.find((t) => t.id === entry.tab);
  if (!tab) return newTab(rest, entry.term);
  const added = freshPane(entry.term);
  const root = hasNode(tab.root, entry.by)
    ? insertBeside(tab.root, entry.by, entry.side, added, entry.share)
    : insertBeside(tab.root, tab.focus, "right", added);
  return { ...replaceTab(rest, { ...tab, root, focus: added.id, zoom: false }), active: tab.id };
}

export function paneToTab(view: ViewRecord, pane: string): ViewRecord {
  const tab = tabOfPane(view, pane);
  if (!tab || tab.root.id === pane) return view;
  const moved = paneById(view, pane)!;
  const taken = takePane(view, tab, pane).view;
  const created: Tab = freshTab(moved);
  const at = taken.tabs.findIndex((t) => t.id === taken.active);
  const tabs = [...taken.tabs];
  tabs.splice(at < 0 ? tabs.length : at + 1, 0, created);
  return { ...taken, tabs, active: created.id };
}

export function moveTab(view: ViewRecord, tab: string, index: number): ViewRecord {
  const found = view.tabs.find((t) => t.id === tab);
  if (!found) return view;
  const tabs = view.tabs.filter((t) => t.id !== tab);
  tabs.splice(clampTo(Math.round(index), 0, tabs.length), 0, found);
  return { ...view, tabs };
}

/** The view without the tab, and the tab, for a window of its own. */
export function detachTab(view: ViewRecord, tab: string): { view: ViewRecord; tab: Tab | undefined } {
  const found = view.tabs.find((t) => t.id === tab);
  return { view: found ? dropTab(view, tab) : view, tab: found };
}

/** The record a new window starts from: the empty view holding one tab. */
export function viewOfTab(tab: Tab): ViewRecord {
  return { ...emptyView(), tabs: [tab], active: tab.id };
}

function mapSplit(node: ViewNode, split: string, change: (split: SplitNode) => SplitNode): ViewNode {
  if (node.t === "pane") return node;
  const kids = node.kids.map((kid) => mapSplit(kid, split, change));
  return node.id === split ? change({ ...node, kids }) : { ...node, kids };
}

function changeSplit(view: ViewRecord, split: string, change: (split: SplitNode) => SplitNode): ViewRecord {
  const tab = view.tabs.find((t) => hasNode(t.root, split));
  if (!tab) return view;
  return replaceTab(view, { ...tab, root: mapSplit(tab.root, split, change) });
}

export function resizeSplit(view: ViewRecord, split: string, divider: number, delta: number): ViewRecord {
  return changeSplit(view, split, (node) => {
    if (divider < 0 || divider + 1 >= node.sizes.length || !Number.isFinite(delta)) return node;
    const total = node.sizes[divider]! + node.sizes[divider + 1]!;
    const floor = Math.min(SIZE_FLOOR, total / 2);
    const sizes = [...node.sizes];
    sizes[divider] = clampTo(sizes[divider]! + delta, floor, total - floor);
    sizes[divider + 1] = total - sizes[divider]!;
    return { ...node, sizes };
  });
}

export function balanceSplit(view: ViewRecord, split: string): ViewRecord {
  return changeSplit(view, split, (node) => ({ ...node, sizes: node.kids.map(() => 1 / node.kids.length) }));
}

export function toggleZoom(view: ViewRecord, tab: string): ViewRecord {
  const found = view.tabs.find((t) => t.id === tab);
  return found && found.root.t === "split" ? replaceTab(view, { ...found, zoom: !found.zoom }) : view;
}

export function showFile(view: ViewRecord, term: string, path: string): ViewRecord {
  return { ...view, right: { ...view.right, open: true, file: { term, path } } };
}

export function closeFile(view: ViewRecord): ViewRecord {
  const { file: _, ...right } = view.right;
  return { ...view, right };
}

/** Drops what names terminals that no longer exist; no closed entries for them. */
export function pruneView(view: ViewRecord, exists: (term: string) => boolean): ViewRecord {
  const gone = (term: string) => term !== "" && !exists(term);
  let next = view;
  for (const tab of view.tabs) {
    for (const pane of panes(tab.root)) {
      if (!gone(pane.term)) continue;
      const now = next.tabs.find((t) => t.id === tab.id);
      if (now) next = takePane(next, now, pane.id).view;
    }
  }
  const closed = next.closed.filter((entry) => (entry.k === "pane" ? !gone(entry.term) : panes(entry.tab.root).every((p) => !gone(p.term))));
  const file = next.right.file;
  const right = file && gone(file.term) ? { open: false, width: next.right.width } : next.right;
  return closed.length === next.closed.length && right === next.right && next === view ? view : { ...next, closed, right };
}

/** The test pruneView uses once the computers have loaded: this computer's terminals always pass. */
export function stillListed(computers: readonly string[]): (term: string) => boolean {
  const prefixes = computers.map(remotePrefix);
  return (term) => !isRemote(term) || prefixes.some((prefix) => belongsTo(prefix, term));
}

export type DragItem = { kind: "tab"; tab: string } | { kind: "pane"; pane: string; term: string } | { kind: "term"; term: string };

export type DropTarget = { at: "outside" } | { at: "tab"; index: number } | { at: "pane"; pane: string; side: Side } | undefined;

const tabIndexOf = (view: ViewRecord, tab: string): number => view.tabs.findIndex((t) => t.id === tab);

/** The view after a drop inside the window; an outside drop asks for a window first and is the caller's. */
export function dropped(view: ViewRecord, item: DragItem, target: DropTarget): ViewRecord {
  if (!target || target.at === "outside") return view;
  if (target.at === "tab") {
    if (item.kind === "tab") {
      const from = tabIndexOf(view, item.tab);
      return from < 0 ? view : moveTab(view, item.tab, target.index > from ? target.index - 1 : target.index);
    }
    const made = item.kind === "pane" ? paneToTab(view, item.pane) : openTerminal(view, item.term);
    const fresh = made.tabs.find((tab) => !view.tabs.some((t) => t.id === tab.id));
    return fresh ? moveTab(made, fresh.id, target.index) : made;
  }
  if (item.kind === "pane") return movePane(view, item.pane, target.pane, target.side);
  if (item.kind === "tab") return view;
  const shown = view.tabs.flatMap((tab) => panes(tab.root)).find((p) => p.term === item.term);
  if (shown) return movePane(view, shown.id, target.pane, target.side);
  const aim = view.tabs.flatMap((tab) => panes(tab.root)).find((p) => p.id === target.pane);
  if (!aim) return view;
  return aim.term === "" ? setPaneTerm(view, aim.id, item.term) : splitPane(view, aim.id, target.side, item.term);
}

/** The pane out of its tab with no closed entry (it went to a window of its own). */
export function takeOutPane(view: ViewRecord, pane: string): ViewRecord {
  const tab = tabOfPane(view, pane);
  return tab ? takePane(view, tab, pane).view : view;
}

/** A started terminal goes into its launcher's pane, or opens when that pane went meanwhile. */
export function launched(view: ViewRecord, pane: string, term: string): ViewRecord {
  return paneById(view, pane) ? setPaneTerm(view, pane, term) : openTerminal(view, term);
}

export type DeskOp =
  | { op: "newTab"; term?: string }
  | { op: "openTerminal"; term: string }
  | { op: "goToTerminal"; term: string }
  | { op: "openBeside"; term: string; side: Side }
  | { op: "splitPane"; pane: string; side: Side; term?: string }
  | { op: "setPaneTerm"; pane: string; term: string }
  | { op: "setPaneAs"; pane: string; as: "term" | "chat" }
  | { op: "launched"; pane: string; term: string }
  | { op: "toggleChatTerm"; pane: string; canChat: CanChat }
  | { op: "focusPane"; pane: string }
  | { op: "focusToward"; side: Side }
  | { op: "showTab"; tab: string }
  | { op: "stepTab"; by: 1 | -1 }
  | { op: "closePane"; pane: string }
  | { op: "closeTab"; tab: string }
  | { op: "reopenClosed" }
  | { op: "movePane"; pane: string; target: string; side: Side }
  | { op: "paneToTab"; pane: string }
  | { op: "moveTab"; tab: string; index: number }
  | { op: "removeTab"; tab: string }
  | { op: "removePane"; pane: string }
  | { op: "drop"; item: DragItem; target: DropTarget }
  | { op: "resizeSplit"; split: string; divider: number; delta: number }
  | { op: "balanceSplit"; split: string }
  | { op: "toggleZoom"; tab: string }
  | { op: "showFile"; term: string; path: string }
  | { op: "closeFile" }
  | { op: "pruneView"; exists: (term: string) => boolean }
  | { op: "toggleLeft" }
  | { op: "toggleRight" }
  | { op: "leftWidth"; width: number }
  | { op: "rightWidth"; width: number }
  | { op: "leftBy"; by: ViewRecord["left"]["by"] }
  | { op: "leftHost"; host: string | undefined };

function apply(view: ViewRecord, o: DeskOp): ViewRecord {
  switch (o.op) {
    case "newTab":
      return newTab(view, o.term);
    case "openTerminal":
      return openTerminal(view, o.term);
    case "goToTerminal":
      return goToTerminal(view, o.term);
    case "openBeside":
      return openBeside(view, o.term, o.side);
    case "splitPane":
      return splitPane(view, o.pane, o.side, o.term);
    case "setPaneTerm":
      return setPaneTerm(view, o.pane, o.term);
    case "setPaneAs":
      return setPaneAs(view, o.pane, o.as);
    case "launched":
      return launched(view, o.pane, o.term);
    case "toggleChatTerm":
      return toggleChatTerm(view, o.pane, o.canChat);
    case "focusPane":
      return focusPane(view, o.pane);
    case "focusToward":
      return focusToward(view, o.side);
    case "showTab":
      return showTab(view, o.tab);
    case "stepTab":
      return stepTab(view, o.by);
    case "closePane":
      return closePane(view, o.pane);
    case "closeTab":
      return closeTab(view, o.tab);
    case "reopenClosed":
      return reopenClosed(view);
    case "movePane":
      return movePane(view, o.pane, o.target, o.side);
    case "paneToTab":
      return paneToTab(view, o.pane);
    case "moveTab":
      return moveTab(view, o.tab, o.index);
    case "removeTab":
      return detachTab(view, o.tab).view;
    case "removePane":
      return takeOutPane(view, o.pane);
    case "drop":
      return dropped(view, o.item, o.target);
    case "resizeSplit":
      return resizeSplit(view, o.split, o.divider, o.delta);
    case "balanceSplit":
      return balanceSplit(view, o.split);
    case "toggleZoom":
      return toggleZoom(view, o.tab);
    case "showFile":
      return showFile(view, o.term, o.path);
    case "closeFile":
      return closeFile(view);
    case "pruneView":
      return pruneView(view, o.exists);
    case "toggleLeft":
      return { ...view, left: { ...view.left, open: !view.left.open } };
    case "toggleRight":
      return { ...view, right: { ...view.right, open: !view.right.open } };
    case "leftWidth":
      return { ...view, left: { ...view.left, width: clampTo(o.width, LEFT_WIDTH.low, LEFT_WIDTH.high) } };
    case "rightWidth":
      return { ...view, right: { ...view.right, width: clampTo(o.width, RIGHT_WIDTH.low, RIGHT_WIDTH.high) } };
    case "leftBy":
      return { ...view, left: { ...view.left, by: o.by } };
    case "leftHost": {
      const { host: _, ...left } = view.left;
      return { ...view, left: o.host === undefined ? left : { ...left, host: o.host } };
    }
  }
}

/** The desk's one reducer; a file shown on the right closes when the focus moves to another pane. */
export function applyDesk(view: ViewRecord, o: DeskOp): ViewRecord {
  const next = apply(view, o);
  if (next === view || !next.right.file) return next;
  const was = focusedPane(view)?.id;
  const now = focusedPane(next)?.id;
  return now !== undefined && now !== was ? closeFile(next) : next;
}
