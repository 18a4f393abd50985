// The sidebar's list: display states, grouping, the computer filter and
// the phone line.
import { describe, expect, it } from "vitest";

import type { ComputerStatus } from "../src/core/records.js";
import { type DeskRow, placeholder } from "../src/model/cache.js";
import {
  type SidebarComputer,
  displayState,
  dotState,
  filtered,
  groupRows,
  lastPart,
  mergedRows,
  mostUrgent,
  offersByComputer,
  phoneLine,
  renameTo,
  shortenPath,
  sidebarComputers,
} from "../src/model/terminal-list.js";

const row = (id: string, more: Partial<DeskRow> = {}): DeskRow => ({
  ...placeholder({ id, name: id, cwd: "/", folder: "/", agent: "shell", createdAt: 0 }),
  ...more,
});
const computer = (id: string, more: Partial<SidebarComputer> = {}): SidebarComputer => ({
  id,
  name: id === "" ? "This computer" : `pc-${id}`,
  online: true,
  known: true,
  connecting: false,
  readOnly: false,
  ...more,
});
const names = (computers: SidebarComputer[]) => new Map(computers.filter((c) => c.id !== "").map((c) => [c.id, c.name]));
const grouped = (rows: DeskRow[], by: "folder" | "state" | "computer", computers = [computer("")], host?: string) =>
  groupRows(
    filtered(rows, computers, host),
    by,
    names(computers),
    (c) => (c.online ? "online" : "offline"),
    (s) => s.toUpperCase(),
  ).map(({ key, title, place, rows: kids }) => ({ key, title, place, rows: kids.map((r) => r.id) }));

describe("display state", () => {
  it.each([
    [{ running: false, dead: false, state: "blocked" }, "ended", "ended"],
    [{ running: false, dead: true, state: "error" }, "error", "error"],
    [{ running: true, dead: false, state: "blocked" }, "blocked", "blocked"],
    [{ running: true, dead: false, state: "done" }, "done", "done"],
    [{ running: true, dead: false, state: "" }, "idle", "idle"],
    [{ running: true, dead: false, state: "weird" }, "idle", "idle"],
  ])("%j shows as %s with a %s dot", (fields, shown, dot) => {
    expect(displayState(fields)).toBe(shown);
    expect(dotState(fields)).toBe(dot);
  });
});

describe("paths", () => {
  it.each([
    ["/home/ann/code/src", "~/code/src", "src"],
    ["/Users/bo/x/", "~/x/", "x"],
    ["/homely/ann/x", "/homely/ann/x", "x"],
    ["C:\\Users\\ann\\proj", "~\\proj", "proj"],
    ["d:/users/ann/proj/web", "~/proj/web", "web"],
    ["\\\\server\\share\\dir", "\\\\server\\share\\dir", "dir"],
    ["/", "/", "/"],
    ["", "", "/"],
  ])("%s shortens to %s, last part %s", (path, short, last) => {
    expect(shortenPath(path)).toBe(short);
    expect(lastPart(path)).toBe(last);
  });
});

describe("grouping", () => {
  it("two src folders each show where they lie; a single src shows nothing", () => {
    const rows = [
      row("b", { folder: "/home/ann/web/src", createdAt: 2 }),
      row("a", { folder: "/home/ann/api/src", createdAt: 1 }),
      row("c", { folder: "/home/ann/api/src", createdAt: 3 }),
      row("d", { folder: "C:\\Users\\ann\\win\\src", createdAt: 4, host: "w" }),
      row("e", { folder: "/tmp/docs", createdAt: 5 }),
    ];
    const computers = [computer(""), computer("w")];
    expect(grouped(rows, "folder", computers)).toEqual([
      { key: "\u0000/home/ann/api/src", title: "src", place: "~/api", rows: ["a", "c"] },
      { key: "\u0000/home/ann/web/src", title: "src", place: "~/web", rows: ["b"] },
      { key: "w\u0000C:\\Users\\ann\\win\\src", title: "src", place: "pc-w · ~\\win", rows: ["d"] },
      { key: "\u0000/tmp/docs", title: "docs", place: "", rows: ["e"] },
    ]);
    expect(grouped([rows[0]!], "folder")).toEqual([{ key: "\u0000/home/ann/web/src", title: "src", place: "", rows: ["b"] }]);
  });

  it("by state: blocked but not running is ended; empty states left out; rows in creation then id order", () => {
    const rows = [
      row("z", { state: "blocked", createdAt: 1 }),
      row("y", { state: "blocked", createdAt: 1 }),
      row("x", { state: "blocked", running: false }),
      row("w", { state: "working" }),
    ];
    expect(grouped(rows, "state")).toEqual([
      { key: "blocked", title: "BLOCKED", place: "", rows: ["y", "z"] },
      { key: "working", title: "WORKING", place: "", rows: ["w"] },
      { key: "ended", title: "ENDED", place: "", rows: ["x"] },
    ]);
  });

  it("by computer: one group per computer of the list, empty ones kept", () => {
    const computers = [computer(""), computer("c", { online: false })];
    expect(grouped([row("a", { host: "c" })], "computer", computers)).toEqual([
      { key: "host:", title: "This computer", place: "online", rows: [] },
      { key: "host:c", title: "pc-c", place: "offline", rows: ["a"] },
    ]);
  });

  it.each([
    [1, "folder", false],
    [1, "computer", true],
    [2, "state", true],
  ] as const)("with %d computers grouped by %s, by computer is offered: %s", (count, by, offered) => {
    expect(offersByComputer(count, by)).toBe(offered);
  });
});

describe("the computer filter", () => {
  const computers = [computer(""), computer("c", { known: false, online: false, connecting: true })];
  const rows = [row("a"), row("b", { host: "c" })];

  it("a filter names one computer's rows and takes its known and running", () => {
    const only = filtered(rows, computers, "c");
    expect(only.rows.map((r) => r.id)).toEqual(["b"]);
    expect([only.known, only.running, only.connecting, only.filtered]).toEqual([false, true, true, true]);
    expect(filtered(rows, computers, "").rows.map((r) => r.id)).toEqual(["a"]);
  });

  it("a stale filter shows every computer's rows", () => {
    const stale = filtered(rows, computers, "gone");
    expect(stale.rows.map((r) => r.id)).toEqual(["a", "b"]);
    expect(stale.filtered).toBe(false);
    expect(stale.known).toBe(true);
  });

  it("the stores' computers: this one first, remote rows carry their computer", () => {
    const here = { list: [row("a")], known: true, running: true, client: undefined };
    const there = { id: "c", name: "pc", list: [row("remote:c:1")], known: false, client: { readOnly: true }, why: undefined };
    const lost = { id: "d", name: "pd", list: [], known: false, client: undefined, why: "no route" };
    expect(sidebarComputers(here, [there, lost], "Here")).toEqual([
      { id: "", name: "Here", online: false, known: true, connecting: true, readOnly: false },
      { id: "c", name: "pc", online: true, known: false, connecting: false, readOnly: true },
      { id: "d", name: "pd", online: false, known: false, connecting: false, readOnly: false },
    ]);
    expect(mergedRows(here, [there]).map((r) => [r.id, r.host])).toEqual([
      ["a", undefined],
      ["remote:c:1", "c"],
    ]);
  });
});

describe("the phone line and rename", () => {
  const status = (relay: Partial<ComputerStatus["relay"]>): ComputerStatus => ({
    version: "1",
    relay: { configured: true, connected: false, removed: false, error: "", ...relay },
    devices: [],
    awake: "off",
    holding: false,
  });
  it.each([
    ["old", "old" as const, false, { tone: "bad", key: "oldService" }],
    ["no status, set up", undefined, true, { tone: "off", key: "off" }],
    ["no status, not set up", undefined, false, { tone: "off", key: "notSetUp" }],
    ["removed", status({ removed: true, connected: true }), false, { tone: "bad", key: "removed" }],
    ["connected", status({ connected: true }), false, { tone: "ok", key: "connected" }],
    ["connecting", status({}), false, { tone: "wait", key: "connecting" }],
    ["failing", status({ error: "refused" }), false, { tone: "bad", key: "notConnected", why: "refused" }],
    ["status says not set up", status({ configured: false }), true, { tone: "off", key: "notSetUp" }],
  ])("%s", (_, given, configured, line) => {
    expect(phoneLine(given, configured)).toEqual(line);
  });

  it.each([
    ["same", "same", undefined],
    ["old", "  ", undefined],
    ["old", " new ", "new"],
  ])("renaming %j to %j sends %j", (current, typed, sent) => {
    expect(renameTo(current, typed)).toBe(sent);
  });
});

describe("a tab's dot", () => {
  const of = (...states: [boolean, string][]) => mostUrgent(states.map(([running, state]) => ({ running, dead: false, state })));
  it.each([
    [
      [
        [true, "blocked"],
        [true, "error"],
      ] as [boolean, string][],
      "error",
    ],
    [
      [
        [true, "done"],
        [true, "blocked"],
      ] as [boolean, string][],
      "blocked",
    ],
    [
      [
        [false, "blocked"],
        [true, "idle"],
      ] as [boolean, string][],
      "idle",
    ],
    [[[false, "working"]] as [boolean, string][], "ended"],
    [[] as [boolean, string][], undefined],
  ])("%j gives %s", (states, dot) => {
    expect(of(...states)).toBe(dot);
  });
});
