// Drag and drop: when a press becomes a drag, the target under the
// pointer, and what each drop does to the view.
import { describe, expect, it } from "vitest";

import { type DropPlaces, dropTarget, movedEnough } from "../src/desk/drag.js";
import { type DragItem, type DropTarget, dropped } from "../src/model/layout.js";
import { type PaneNode, type Tab, type ViewNode, type ViewRecord, emptyView, panes } from "../src/view/view.js";

const pane = (id: string, term = id.toUpperCase()): PaneNode => ({ t: "pane", id, term });
const tab = (id: string, root: ViewNode): Tab => ({ id, root, focus: panes(root)[0]!.id, zoom: false });
const viewOf = (...tabs: Tab[]): ViewRecord => ({ ...emptyView(), tabs, active: tabs[0]!.id });
const terms = (view: ViewRecord) =>
  view.tabs.map((t) =>
    panes(t.root)
      .map((p) => p.term)
      .join("+"),
  );

// A 1000x800 window: a strip of three 100 px tabs at the top, two panes below.
const places: DropPlaces = {
  window: { width: 1000, height: 800 },
  strip: { left: 0, top: 0, width: 1000, height: 40 },
  tabs: [0, 1, 2].map((i) => ({ left: i * 100, top: 0, width: 100, height: 40 })),
  panes: [
    { pane: "a", box: { left: 0, top: 40, width: 500, height: 760 } },
    { pane: "b", box: { left: 500, top: 40, width: 500, height: 760 } },
  ],
};
const paneItem: DragItem = { kind: "pane", pane: "a", term: "A" };
const termItem: DragItem = { kind: "term", term: "T" };
const tabItem: DragItem = { kind: "tab", tab: "t1" };

describe("a press becomes a drag", () => {
  it.each([
    [{ x: 5, y: 0 }, false],
    [{ x: 4, y: 4 }, false],
    [{ x: 6, y: 0 }, true],
    [{ x: 5, y: 4 }, true],
  ])("moved by %j: %s", (to, drag) => {
    expect(movedEnough({ x: 0, y: 0 }, to)).toBe(drag);
  });
});

describe("the target under the pointer", () => {
  it.each<[string, DragItem, number, number, DropTarget]>([
    ["a pane 21 px outside", paneItem, -21, 300, { at: "outside" }],
    ["a tab 21 px below", tabItem, 300, 821, { at: "outside" }],
    ["a pane 20 px outside", paneItem, -20, 300, undefined],
    ["a terminal row outside", termItem, -50, 300, undefined],
    ["the strip left of the second tab's middle", tabItem, 140, 20, { at: "tab", index: 1 }],
    ["the strip after the last tab", paneItem, 700, 20, { at: "tab", index: 3 }],
    ["a tab over a pane", tabItem, 700, 400, undefined],
    ["a pane over itself", paneItem, 100, 400, undefined],
    ["a pane near another's left edge", paneItem, 550, 400, { at: "pane", pane: "b", side: "left" }],
    ["a row near a pane's bottom", termItem, 250, 790, { at: "pane", pane: "a", side: "down" }],
    ["a row at a pane's exact middle goes left", termItem, 250, 420, { at: "pane", pane: "a", side: "left" }],
  ])("%s", (_, item, x, y, target) => {
    expect(dropTarget(item, x, y, places)).toEqual(target);
  });
});

describe("what a drop does", () => {
  const three = viewOf(
    tab("t1", pane("x")),
    tab("t2", pane("y")),
    tab("t3", { t: "split", id: "s", dir: "row", kids: [pane("p"), pane("q")], sizes: [0.5, 0.5] }),
  );

  it.each<[string, DragItem, DropTarget, string[]]>([
    ["a tab dropped on itself keeps its place", tabItem, { at: "tab", index: 0 }, ["X", "Y", "P+Q"]],
    ["a tab dropped just right of itself keeps its place", tabItem, { at: "tab", index: 1 }, ["X", "Y", "P+Q"]],
    ["a tab dropped after the second moves one along", tabItem, { at: "tab", index: 2 }, ["Y", "X", "P+Q"]],
    ["a pane dropped on the strip becomes a tab there", { kind: "pane", pane: "q", term: "Q" }, { at: "tab", index: 0 }, ["Q", "X", "Y", "P"]],
    ["a new terminal dropped on the strip opens a tab there", termItem, { at: "tab", index: 1 }, ["X", "T", "Y", "P+Q"]],
    ["a shown terminal dropped on the strip only focuses", { kind: "term", term: "Y" }, { at: "tab", index: 0 }, ["X", "Y", "P+Q"]],
    ["a pane dropped on another pane moves beside it", { kind: "pane", pane: "q", term: "Q" }, { at: "pane", pane: "x", side: "left" }, ["Q+X", "Y", "P"]],
    ["a shown terminal dropped on a pane moves its pane", { kind: "term", term: "Y" }, { at: "pane", pane: "x", side: "right" }, ["X+Y", "P+Q"]],
    ["a new terminal dropped on a busy pane splits it", termItem, { at: "pane", pane: "x", side: "down" }, ["X+T", "Y", "P+Q"]],
    ["no target changes nothing", paneItem, undefined, ["X", "Y", "P+Q"]],
  ])("%s", (_, item, target, after) => {
    expect(terms(dropped(three, item, target))).toEqual(after);
  });

  it("a new terminal dropped on an empty pane fills it", () => {
    expect(terms(dropped(viewOf(tab("t", pane("e", ""))), termItem, { at: "pane", pane: "e", side: "left" }))).toEqual(["T"]);
  });
});
