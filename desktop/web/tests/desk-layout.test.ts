// The desk's operations on the view, from the layout's edge cases.
import { describe, expect, it } from "vitest";

import {
  applyDesk,
  closePane,
  dividers,
  closeTab,
  focusToward,
  movePane,
  newTab,
  openBeside,
  openTerminal,
  paneRects,
  paneToTab,
  pruneView,
  reopenClosed,
  resizeSplit,
  splitPane,
  stepTab,
  stillListed,
  toggleChatTerm,
} from "../src/model/layout.js";
import { type PaneNode, type Tab, type ViewNode, type ViewRecord, WATCH, emptyView, panes } from "../src/view/view.js";

const pane = (id: string, term = id.toUpperCase()): PaneNode => ({ t: "pane", id, term });
const row = (id: string, kids: ViewNode[], sizes = kids.map(() => 1 / kids.length)): ViewNode => ({ t: "split", id, dir: "row", kids, sizes });
const col = (id: string, kids: ViewNode[], sizes = kids.map(() => 1 / kids.length)): ViewNode => ({ t: "split", id, dir: "col", kids, sizes });
const tab = (id: string, root: ViewNode, focus = panes(root)[0]!.id, zoom = false): Tab => ({ id, root, focus, zoom });
const viewOf = (...tabs: Tab[]): ViewRecord => ({ ...emptyView(), tabs, active: tabs[0]?.id ?? WATCH });

// A tree with its generated ids left out: terms and sizes only.
type Shape = string | { dir: "row" | "col"; kids: Shape[]; sizes: number[] };
function shape(node: ViewNode): Shape {
  return node.t === "pane" ? node.term : { dir: node.dir, kids: node.kids.map(shape), sizes: node.sizes.map((s) => Math.round(s * 1000) / 1000) };
}
const activeTab = (view: ViewRecord): Tab => view.tabs.find((t) => t.id === view.active)!;
const focusTerm = (view: ViewRecord): string => panes(activeTab(view).root).find((p) => p.id === activeTab(view).focus)!.term;

describe("closing and reopening panes", () => {
  it("closing the only pane closes its tab, and the last tab shows Watch", () => {
    const view = closePane(viewOf(tab("a", pane("p"))), "p");
    expect(view.tabs).toEqual([]);
    expect(view.active).toBe(WATCH);
    expect(view.closed).toEqual([{ k: "tab", tab: tab("a", pane("p")), at: 0 }]);
  });

  it("the middle of three gives its size to the left and reopens on its right with its share of the pair", () => {
    const start = viewOf(tab("a", row("s", [pane("l"), pane("m"), pane("r")], [0.2, 0.3, 0.5]), "m"));
    const closed = closePane(start, "m");
    expect(shape(activeTab(closed).root)).toEqual({ dir: "row", kids: ["L", "R"], sizes: [0.5, 0.5] });
    expect(closed.closed).toEqual([{ k: "pane", term: "M", tab: "a", by: "l", side: "right", share: 0.6 }]);
    expect(focusTerm(closed)).toBe("L");
    const reopened = reopenClosed(closed);
    expect(shape(activeTab(reopened).root)).toEqual({ dir: "row", kids: ["L", "M", "R"], sizes: [0.2, 0.3, 0.5] });
    expect(focusTerm(reopened)).toBe("M");
    expect(reopened.closed).toEqual([]);
  });

  it("the first pane of a column gives its size to the next and comes back above it", () => {
    const closed = closePane(viewOf(tab("a", col("s", [pane("u"), pane("d")], [0.3, 0.7]))), "u");
    expect(closed.closed).toEqual([{ k: "pane", term: "U", tab: "a", by: "d", side: "up", share: 0.3 }]);
    expect(shape(activeTab(reopenClosed(closed)).root)).toEqual({ dir: "col", kids: ["U", "D"], sizes: [0.3, 0.7] });
  });

  it("a two-pane split collapses to a plain pane, and a lone kid split joins its parent's direction", () => {
    expect(activeTab(closePane(viewOf(tab("a", row("s", [pane("x"), pane("y")]))), "y")).root).toEqual(pane("x"));
    // row[ a, col[ b, row[c, d] ] ]: closing b leaves row[c, d] inside the outer row, which takes its kids.
    const nested = row("o", [pane("a"), col("c", [pane("b"), row("i", [pane("c"), pane("d")])])], [0.5, 0.5]);
    const after = closePane(viewOf(tab("t", nested)), "b");
    expect(shape(activeTab(after).root)).toEqual({ dir: "row", kids: ["A", "C", "D"], sizes: [0.5, 0.25, 0.25] });
  });

  it("the 21st closed entry drops the oldest; empty panes and tabs of empty panes leave none", () => {
    let view = viewOf(tab("keep", pane("k")));
    for (let i = 0; i < 21; i++) {
      const opened = newTab(view, `t${i}`);
      view = closeTab(opened, opened.active);
    }
    expect(view.closed).toHaveLength(20);
    expect(view.closed.map((e) => (e.k === "tab" ? panes(e.tab.root)[0]!.term : ""))[0]).toBe("t1");
    const blank = newTab(view);
    expect(closeTab(blank, blank.active).closed).toEqual(view.closed);
    const split = splitPane(blank, activeTab(blank).focus, "right");
    expect(closePane(split, activeTab(split).focus).closed).toEqual(view.closed);
  });

  it.each([
    ["a tab entry comes back at its index", "tab"],
    ["a pane whose terminal shows elsewhere only focuses it", "shown"],
    ["a pane whose tab is gone opens a new tab", "noTab"],
    ["a pane whose neighbour went goes right of the focus", "noBy"],
  ])("reopen: %s", (_, which) => {
    const two = viewOf(tab("a", row("s", [pane("x"), pane("y")]), "y"), tab("b", pane("z")));
    if (which === "tab") {
      const view = reopenClosed(closeTab(two, "a"));
      expect(view.tabs.map((t) => t.id)).toEqual(["a", "b"]);
      expect(view.active).toBe("a");
    } else if (which === "shown") {
      const closed = setTerm(closePane(two, "y"), "z", "Y");
      const view = reopenClosed(closed);
      expect(view.active).toBe("b");
      expect(view.tabs).toEqual(closed.tabs.map((t) => (t.id === "b" ? { ...t, focus: "z" } : t)));
    } else if (which === "noTab") {
      const closed = closeTab(closePane(two, "y"), "a");
      const view = reopenClosed({ ...closed, closed: closed.closed.slice(0, 1) });
      expect(view.tabs).toHaveLength(2);
      expect(focusTerm(view)).toBe("Y");
    } else {
      const three = viewOf(tab("a", row("s", [pane("x"), pane("y"), pane("w")]), "w"));
      const closed = closePane(closePane(three, "y"), "x");
      const view = reopenClosed({ ...closed, closed: closed.closed.slice(0, 1) });
      expect(shape(activeTab(view).root)).toEqual({ dir: "row", kids: ["W", "Y"], sizes: [0.5, 0.5] });
    }
  });
});

function setTerm(view: ViewRecord, paneId: string, term: string): ViewRecord {
  const swap = (node: ViewNode): ViewNode => (node.t === "pane" ? (node.id === paneId ? { ...node, term } : node) : { ...node, kids: node.kids.map(swap) });
  return { ...view, tabs: view.tabs.map((t) => ({ ...t, root: swap(t.root) })) };
}

describe("splitting, moving and sizing", () => {
  it("a right split inside a row adds a third kid taking half of the pane's size", () => {
    const view = splitPane(viewOf(tab("a", row("s", [pane("x"), pane("y")]))), "y", "right", "N");
    expect(shape(activeTab(view).root)).toEqual({ dir: "row", kids: ["X", "Y", "N"], sizes: [0.5, 0.25, 0.25] });
    expect(focusTerm(view)).toBe("N");
  });

  it("a down split of a pane in a row nests a column there", () => {
    const view = splitPane(viewOf(tab("a", row("s", [pane("x"), pane("y")]))), "x", "down");
    expect(shape(activeTab(view).root)).toEqual({ dir: "row", kids: [{ dir: "col", kids: ["X", ""], sizes: [0.5, 0.5] }, "Y"], sizes: [0.5, 0.5] });
  });

  it.each([
    [0.5, 0.92, 0.08],
    [-0.5, 0.08, 0.92],
    [0.1, 0.6, 0.4],
  ])("resizing by %d gives [%d, %d] of the pair", (delta, left, right) => {
    const view = resizeSplit(viewOf(tab("a", row("s", [pane("x"), pane("y")]))), "s", 0, delta);
    const sizes = (activeTab(view).root as { sizes: number[] }).sizes;
    expect(sizes[0]).toBeCloseTo(left);
    expect(sizes[1]).toBeCloseTo(right);
  });

  it("a pair under 0.16 floors at half of its total and leaves the other kids alone", () => {
    const view = resizeSplit(viewOf(tab("a", row("s", [pane("x"), pane("y"), pane("z")], [0.06, 0.04, 0.9]))), "s", 0, -1);
    expect((activeTab(view).root as { sizes: number[] }).sizes).toEqual([0.05, 0.05, 0.9]);
  });

  it("moving a pane onto itself changes nothing; into another tab takes it out of the first", () => {
    const start = viewOf(tab("a", row("s", [pane("x"), pane("y")])), tab("b", pane("z")));
    expect(movePane(start, "x", "x", "left")).toBe(start);
    const moved = movePane(start, "x", "z", "left");
    expect(moved.tabs.map((t) => shape(t.root))).toEqual(["Y", { dir: "row", kids: ["X", "Z"], sizes: [0.5, 0.5] }]);
    expect(moved.active).toBe("b");
    expect(activeTab(moved).focus).toBe("x");
    expect(moved.closed).toEqual([]);
  });

  it("openBeside moves a shown terminal next to the focused pane, splits a busy one and fills an empty one", () => {
    const start = viewOf(tab("a", pane("x")), tab("b", pane("y")));
    expect(openBeside(start, "Y", "right").tabs.map((t) => shape(t.root))).toEqual([{ dir: "row", kids: ["X", "Y"], sizes: [0.5, 0.5] }]);
    expect(shape(activeTab(openBeside(start, "N", "right")).root)).toEqual({ dir: "row", kids: ["X", "N"], sizes: [0.5, 0.5] });
    expect(shape(activeTab(openBeside(viewOf(tab("a", pane("e", ""))), "N", "right")).root)).toBe("N");
  });

  it("a pane alone in its tab stays; one of two goes to a new tab after the active one", () => {
    const start = viewOf(tab("a", row("s", [pane("x"), pane("y")])), tab("b", pane("z")));
    expect(paneToTab(start, "z")).toBe(start);
    const view = paneToTab(start, "y");
    expect(view.tabs.map((t) => shape(t.root))).toEqual(["X", "Y", "Z"]);
    expect(view.tabs[1]!.root).toEqual(pane("y"));
  });
});

describe("focus and tabs", () => {
  // 2x2: [a b / c d] as a row of two columns.
  const grid = viewOf(tab("g", row("r", [col("c1", [pane("a"), pane("c")]), col("c2", [pane("b"), pane("d")])]), "c"));

  it.each([
    ["c", "right", "D"],
    ["a", "right", "B"],
    ["d", "up", "B"],
    ["b", "left", "A"],
    ["a", "left", "A"],
  ] as const)("in a 2x2 grid from %s going %s focuses %s", (from, side, to) => {
    expect(focusTerm(focusToward({ ...grid, tabs: [{ ...grid.tabs[0]!, focus: from }] }, side))).toBe(to);
  });

  it("at equal distance the pane sharing the longer edge wins, else the first found", () => {
    // Left pane full height; right side: a col split 0.3 / 0.7.
    const view = viewOf(tab("t", row("r", [pane("l"), col("c", [pane("u"), pane("d")], [0.3, 0.7])]), "l"));
    expect(focusTerm(focusToward(view, "right"))).toBe("D");
    const even = viewOf(tab("t", row("r", [pane("l"), col("c", [pane("u"), pane("d")])]), "l"));
    expect(focusTerm(focusToward(even, "right"))).toBe("U");
  });

  it.each([
    [WATCH, 1, "a"],
    [WATCH, -1, "c"],
    ["c", 1, "a"],
    ["a", -1, "c"],
  ] as const)("stepTab from %s by %d goes to %s", (active, by, to) => {
    const view = { ...viewOf(tab("a", pane("x")), tab("b", pane("y")), tab("c", pane("z"))), active };
    expect(stepTab(view, by).active).toBe(to);
  });

  it("stepTab with no tabs and openTerminal of a shown terminal change nothing but the focus", () => {
    const empty = emptyView();
    expect(stepTab(empty, 1)).toBe(empty);
    const view = viewOf(tab("a", pane("x")), tab("b", pane("y")));
    expect(openTerminal(view, "Y").active).toBe("b");
    expect(openTerminal(view, "Y").tabs).toEqual(view.tabs);
  });

  it("closing the active tab activates the one now at its index, or the last", () => {
    const view = { ...viewOf(tab("a", pane("x")), tab("b", pane("y")), tab("c", pane("z"))), active: "b" };
    expect(closeTab(view, "b").active).toBe("c");
    expect(closeTab({ ...view, active: "c" }, "c").active).toBe("b");
    expect(closeTab(view, "a").active).toBe("b");
  });

  it("chat and term toggle only where the terminal can chat", () => {
    const view = viewOf(tab("a", row("s", [pane("x"), pane("y")])));
    const canChat = (term: string) => term === "X";
    const asOf = (v: ViewRecord, id: string) => panes(activeTab(v).root).find((p) => p.id === id)!.as;
    expect(asOf(toggleChatTerm(view, "x", canChat), "x")).toBe("term");
    expect(toggleChatTerm(view, "y", canChat)).toBe(view);
    expect(asOf(toggleChatTerm(toggleChatTerm(view, "x", canChat), "x", canChat), "x")).toBe("chat");
  });
});

describe("pruning and the reducer", () => {
  it("a removed computer's panes vanish without entries and entries naming them go", () => {
    const gone = "remote:c1:t";
    const kept = "remote:c2:t";
    const view: ViewRecord = {
      ...viewOf(tab("a", row("s", [pane("x", gone), pane("y", "here")]), "x"), tab("b", pane("z", gone))),
      closed: [
        { k: "pane", term: gone, tab: "a", by: "y", side: "left", share: 0.5 },
        { k: "pane", term: kept, tab: "a", by: "y", side: "left", share: 0.5 },
        { k: "tab", tab: tab("c", row("q", [pane("m", gone), pane("n", "")])), at: 1 },
      ],
      right: { open: true, width: 400, file: { term: gone, path: "a.ts" } },
    };
    const pruned = pruneView(view, stillListed(["c2"]));
    expect(pruned.tabs.map((t) => shape(t.root))).toEqual(["here"]);
    expect(activeTab(pruned).focus).toBe("y");
    expect(pruned.closed).toEqual([view.closed[1]]);
    expect(pruned.right).toEqual({ open: false, width: 400 });
    expect(pruneView(pruned, stillListed(["c2"]))).toBe(pruned);
  });

  it("the reducer closes a file on the right when the focus moves to another pane", () => {
    const view = { ...viewOf(tab("a", row("s", [pane("x"), pane("y")]))), right: { open: true, width: 380, file: { term: "X", path: "f" } } };
    expect(applyDesk(view, { op: "focusPane", pane: "x" }).right.file).toEqual({ term: "X", path: "f" });
    expect(applyDesk(view, { op: "focusPane", pane: "y" }).right).toEqual({ open: true, width: 380 });
    expect(applyDesk(view, { op: "leftWidth", width: 900 }).left.width).toBe(420);
  });

  it("pane rectangles follow the sizes of nested splits", () => {
    const rects = paneRects(row("r", [pane("a"), col("c", [pane("b"), pane("d")], [0.25, 0.75])], [0.4, 0.6]));
    expect(rects.map(({ pane: p, rect }) => [p.id, rect])).toEqual([
      ["a", { x: 0, y: 0, w: 0.4, h: 1 }],
      ["b", { x: 0.4, y: 0, w: 0.6, h: 0.25 }],
      ["d", { x: 0.4, y: 0.25, w: 0.6, h: 0.75 }],
    ]);
  });
});

describe("dividers", () => {
  it("lie at the kid boundaries of each split, nested ones inside their kid's box", () => {
    const root = row("r", [pane("a"), col("c", [pane("b"), pane("d")], [0.25, 0.75])], [0.4, 0.6]);
    expect(dividers(root).map(({ split, index, dir, at, box }) => [split, index, dir, at, box])).toEqual([
      ["r", 0, "row", 0.4, { x: 0, y: 0, w: 1, h: 1 }],
      ["c", 0, "col", 0.25, { x: 0.4, y: 0, w: 0.6, h: 1 }],
    ]);
    expect(dividers(pane("a"))).toEqual([]);
  });
});
