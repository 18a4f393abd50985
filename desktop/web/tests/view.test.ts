// readView makes a valid view record of whatever was stored.
import { describe, expect, it } from "vitest";

import { type ViewRecord, emptyView, readView } from "../src/view/view.js";

const fresh = /^[0-9a-f]{8}-[0-9a-f]{3}$/;
const pane = (id: string, term = "t") => ({ t: "pane", id, term });
const split = (id: string, dir: string, kids: unknown[], sizes?: unknown[]) => ({ t: "split", id, dir, kids, sizes });
const tab = (id: string, root: unknown, more: Record<string, unknown> = {}) => ({ id, root, focus: "", zoom: false, ...more });
const withTabs = (...tabs: unknown[]) => ({ tabs });

// A chain of n row/col splits alternating, each with a pane beside the next.
function nested(n: number): unknown {
  let node: unknown = pane("leaf");
  for (let depth = n - 1; depth >= 0; depth--) {
    node = split(`s${depth}`, depth % 2 ? "col" : "row", [pane(`p${depth}`), node], [0.5, 0.5]);
  }
  return node;
}

function depthOf(node: ViewRecord["tabs"][number]["root"]): number {
  return node.t === "pane" ? 0 : 1 + Math.max(...node.kids.map(depthOf));
}

describe("readView", () => {
  it.each([null, 3, "view", [], [{ tabs: [] }], true])("gives the empty view for %j", (stored) => {
    expect(readView(stored)).toEqual(emptyView());
  });

  it("keeps a valid record as it is", () => {
    const record: ViewRecord = {
      tabs: [
        {
          id: "a",
          root: {
            t: "split",
            id: "s",
            dir: "col",
            kids: [
              { t: "pane", id: "p1", term: "t1", as: "chat" },
              { t: "pane", id: "p2", term: "remote:c%3A1:t2" },
            ],
            sizes: [0.25, 0.75],
          },
          focus: "p2",
          zoom: true,
        },
      ],
      active: "a",
      closed: [
        { k: "pane", term: "t3", tab: "a", by: "p1", side: "down", share: 0.3 },
        { k: "tab", tab: { id: "b", root: { t: "pane", id: "p4", term: "" }, focus: "p4", zoom: false }, at: 2 },
      ],
      left: { open: false, width: 300, by: "computer", host: "" },
      right: { open: true, width: 500, file: { term: "t1", path: "src/a.ts" } },
    };
    expect(readView(JSON.parse(JSON.stringify(record)))).toEqual(record);
  });

  it("gives a later holder of an id, and an id 'watch', a fresh id", () => {
    const view = readView(withTabs(tab("x", pane("watch")), tab("x", pane("x")), tab("", pane(""))));
    const [first, second, third] = view.tabs;
    expect(first?.id).toBe("x");
    expect(first?.root.id).toMatch(fresh);
    expect(second?.root.id).toMatch(fresh); // the pane comes before its tab, and "x" is taken
    expect(second?.id).toMatch(fresh);
    expect(third?.id).toMatch(fresh);
    expect(new Set(view.tabs.flatMap((t) => [t.id, t.root.id])).size).toBe(6);
  });

  it("takes ids in pre-order, a split's before its kids', and closed tabs after all tabs", () => {
    const view = readView({
      tabs: [tab("t", split("p", "row", [pane("p"), pane("q")]))],
      closed: [{ k: "tab", tab: tab("t", pane("q")), at: 1 }],
    });
    const root = view.tabs[0]!.root;
    expect(root.id).toBe("p");
    expect(root.t === "split" && root.kids[0]!.id).toMatch(fresh);
    const closed = view.closed[0];
    expect(closed?.k === "tab" && [closed.tab.id, closed.tab.root.id].every((id) => fresh.test(id))).toBe(true);
  });

  it.each([
    ["a sum of 0.9", [pane("a"), pane("b")], [0.3, 0.6], [0.5, 0.5]],
    ["two sizes for three kids", [pane("a"), pane("b"), pane("c")], [0.5, 0.5], [1 / 3, 1 / 3, 1 / 3]],
    ["a size that is not positive", [pane("a"), pane("b")], [1.2, -0.2], [0.5, 0.5]],
    ["a sum within 0.01", [pane("a"), pane("b")], [0.305, 0.6999], [0.305, 0.6999]],
    ["sizes of a dropped kid", [pane("a"), { t: "nope" }, pane("b")], [0.2, 0.3, 0.5], [0.5, 0.5]],
  ])("gives equal sizes for %s", (_, kids, sizes, expected) => {
    const root = readView(withTabs(tab("t", split("s", "row", kids, sizes)))).tabs[0]!.root;
    expect(root.t === "split" && root.sizes).toEqual(expected);
  });

  it("puts the only valid kid of a split in its place", () => {
    const root = readView(withTabs(tab("t", split("s", "row", [pane("a"), 7, { t: "split", kids: [] }])))).tabs[0]!.root;
    expect(root).toEqual({ t: "pane", id: "a", term: "t" });
  });

  it("flattens a row inside a row with multiplied sizes, and keeps a column inside", () => {
    const inner = split("i", "row", [pane("b"), pane("c")], [0.4, 0.6]);
    const column = split("k", "col", [pane("d"), pane("e")], [0.5, 0.5]);
    const root = readView(withTabs(tab("t", split("s", "row", [pane("a"), inner, column], [0.25, 0.5, 0.25])))).tabs[0]!.root;
    expect(root.t).toBe("split");
    if (root.t !== "split") return;
    expect(root.kids.map((k) => k.id)).toEqual(["a", "b", "c", "k"]);
    expect(root.sizes[1]).toBeCloseTo(0.2);
    expect(root.sizes[2]).toBeCloseTo(0.3);
    expect(root.sizes[3]).toBe(0.25);
  });

  it("drops the splits below depth 12 of a tree nested 14 deep", () => {
    const view = readView(withTabs(tab("t", nested(14))));
    // The split at depth 12 loses its split kid and keeps one pane: it
    // becomes that pane, so 12 splits remain.
    expect(depthOf(view.tabs[0]!.root)).toBe(12);
    expect(JSON.stringify(view)).not.toContain('"leaf"');
  });

  it("drops a tab whose root fails, and its active id falls back to the first tab", () => {
    const view = readView({
      tabs: [tab("gone", split("s", "row", [{ t: "x" }])), tab("kept", pane("p")), tab("bad", "root")],
      active: "gone",
    });
    expect(view.tabs.map((t) => t.id)).toEqual(["kept"]);
    expect(view.active).toBe("kept");
  });

  it.each([
    ["watch", [tab("a", pane("p"))], "watch"],
    ["b", [tab("a", pane("p")), tab("b", pane("q"))], "b"],
    ["a", [], "watch"],
    [7, [tab("a", pane("p"))], "a"],
  ])("reads active %j", (active, tabs, expected) => {
    expect(readView({ tabs, active }).active).toBe(expected);
  });

  it.each([
    ["the stored pane", "q", false, "q", false],
    ["the first pane when it names none", "zz", true, "p", true],
    ["zoom only on a split", "p", true, "p", false],
  ])("focuses %s", (_, focus, zoom, expectedFocus, expectedZoom) => {
    const root = expectedZoom || focus === "q" ? split("s", "row", [pane("p"), pane("q")]) : pane("p");
    const read = readView(withTabs(tab("t", root, { focus, zoom }))).tabs[0]!;
    expect([read.focus, read.zoom]).toEqual([expectedFocus, expectedZoom]);
  });

  it("keeps the pane's as only when term or chat", () => {
    const root = split("s", "row", [
      { ...pane("a"), as: "chat" },
      { ...pane("b"), as: "term" },
      { ...pane("c"), as: "other" },
      { t: "pane", id: "d", term: 5 },
    ]);
    const read = readView(withTabs(tab("t", root))).tabs[0]!.root;
    expect(read.t === "split" && read.kids).toEqual([
      { t: "pane", id: "a", term: "t", as: "chat" },
      { t: "pane", id: "b", term: "t", as: "term" },
      { t: "pane", id: "c", term: "t" },
      { t: "pane", id: "d", term: "" },
    ]);
  });

  it("keeps the last 20 of 25 valid closed entries", () => {
    const closed = Array.from({ length: 25 }, (_, i) => ({ k: "pane", term: `t${i}`, tab: "a", by: "b", side: "up", share: 0.5 }));
    const view = readView({ closed: [...closed, { k: "pane", term: "" }, { k: "other" }] });
    expect(view.closed.map((c) => (c.k === "pane" ? c.term : ""))).toEqual(closed.slice(5).map((c) => c.term));
  });

  it.each([
    [
      { k: "pane", term: "t", side: "middle", share: 0.99 },
      { k: "pane", term: "t", tab: "", by: "", side: "right", share: 0.92 },
    ],
    [
      { k: "pane", term: "t", tab: 1, by: "p", side: "left", share: "x" },
      { k: "pane", term: "t", tab: "", by: "p", side: "left", share: 0.5 },
    ],
    [
      { k: "pane", term: "t", share: 0.01 },
      { k: "pane", term: "t", tab: "", by: "", side: "right", share: 0.08 },
    ],
  ])("reads the closed pane %j", (stored, expected) => {
    expect(readView({ closed: [stored] }).closed).toEqual([expected]);
  });

  it.each([
    [2000, 1000],
    [-4, 0],
    [Number.NaN, 0],
    ["3", 0],
    [3, 3],
  ])("clamps a closed tab's at %j to %j", (at, expected) => {
    const closed = readView({
      closed: [
        { k: "tab", tab: tab("t", pane("p")), at },
        { k: "tab", tab: tab("u", 1), at },
      ],
    }).closed;
    expect(closed.map((c) => c.k === "tab" && c.at)).toEqual([expected]);
  });

  it.each([
    [{ width: 1000 }, { open: true, width: 420, by: "folder" }],
    [
      { open: false, width: 10, by: "state", host: "" },
      { open: false, width: 200, by: "state", host: "" },
    ],
    [
      { open: "no", width: "300", by: "other", host: 4 },
      { open: true, width: 256, by: "folder" },
    ],
    [
      { by: "computer", host: "team.a" },
      { open: true, width: 256, by: "computer", host: "team.a" },
    ],
  ])("reads the sidebar %j", (left, expected) => {
    expect(readView({ left }).left).toEqual(expected);
  });

  it.each([
    [{ width: "500" }, { open: false, width: 380 }],
    [
      { open: true, width: 100 },
      { open: true, width: 260 },
    ],
    [
      { open: 1, width: 9000, file: { term: "t", path: "" } },
      { open: false, width: 720 },
    ],
    [
      { width: 400, file: { term: "t", path: "a.ts", more: 1 } },
      { open: false, width: 400, file: { term: "t", path: "a.ts" } },
    ],
  ])("reads the changes panel %j", (right, expected) => {
    expect(readView({ right }).right).toEqual(expected);
  });
});
