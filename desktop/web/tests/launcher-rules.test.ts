// @vitest-environment jsdom
// The launcher's folder field, remembered folders and where a started
// terminal goes.
import { beforeEach, describe, expect, it } from "vitest";

import { launched, newTab, closePane } from "../src/model/layout.js";
import { type DeskRow, placeholder } from "../src/model/cache.js";
import { completionQuery, completions, folderUsed, knownFolders, launchContext, rememberFolder, rememberedFolders } from "../src/desk/launcher-rules.js";
import { emptyView, panes } from "../src/view/view.js";

const home = ["code", ".config", ".cache", "Downloads", ".ssh", "docs"];

describe("the folder field", () => {
  it.each([
    ["~", "~/", "", ["code", "Downloads", "docs"]],
    ["~/.c", "~/", ".c", [".config", ".cache"]],
    ["~/D", "~/", "D", ["Downloads", "docs"]],
    ["/srv/co", "/srv/", "co", ["code"]],
    ["C:\\Users\\a\\d", "C:\\Users\\a\\", "d", ["Downloads", "docs"]],
  ])("%s lists %s, part %j: %j", (field, parent, part, listed) => {
    expect(completionQuery(field)).toEqual({ parent, part });
    expect(completions(home, part)).toEqual(listed);
  });

  it("lists at most eight", () => {
    expect(
      completions(
        Array.from({ length: 12 }, (_, i) => `d${i}`),
        "d",
      ),
    ).toHaveLength(8);
  });

  it.each([
    ["~/code/", "~/code"],
    ["/", "/"],
    ["C:\\", "C:\\"],
    ["/srv//", "/srv/"],
    ["~", "~"],
  ])("%s starts in %s", (field, used) => {
    expect(folderUsed(field)).toBe(used);
  });
});

describe("remembered folders", () => {
  beforeEach(() => localStorage.clear());

  it("the 13th folder pushes the oldest out, a started folder moves to the front, and each computer keeps its own", () => {
    for (let i = 1; i <= 13; i++) rememberFolder("", `/f${i}`);
    expect(rememberedFolders("")).toHaveLength(12);
    expect(rememberedFolders("")[0]).toBe("/f13");
    expect(rememberedFolders("")).not.toContain("/f1");
    rememberFolder("", "/f5");
    expect(rememberedFolders("").slice(0, 2)).toEqual(["/f5", "/f13"]);
    rememberFolder("far", "/there");
    expect(rememberedFolders("far")).toEqual(["/there"]);
    expect(rememberedFolders("")).not.toContain("/there");
    expect(localStorage.getItem("corvanel.desk.recent.far")).toBe('["/there"]');
  });

  it("known folders: remembered first, then start folders, repeats told by their trailing slashes, at most eight", () => {
    expect(knownFolders(["/a/", "/b"], ["/a", "/c", ""])).toEqual(["/a/", "/b", "/c"]);
    expect(
      knownFolders(
        [],
        Array.from({ length: 10 }, (_, i) => `/s${i}`),
      ),
    ).toHaveLength(8);
  });
});

describe("a started terminal", () => {
  it("goes into its launcher's pane, or a new tab when that pane was closed meanwhile", () => {
    const view = newTab(emptyView());
    const pane = view.tabs[0]!.focus;
    expect(panes(launched(view, pane, "T").tabs[0]!.root).map((p) => p.term)).toEqual(["T"]);
    const closed = closePane(view, pane);
    const after = launched(closed, pane, "T");
    expect(after.tabs.map((tab) => panes(tab.root).map((p) => p.term))).toEqual([["T"]]);
  });
});

describe("where a new launcher starts", () => {
  const row = (id: string, host: string, folder: string, cwd: string, createdAt: number): DeskRow => ({
    ...placeholder({ id, name: id, cwd, folder, agent: "shell", createdAt }),
    ...(host === "" ? {} : { host }),
  });
  const rows = [
    row("a", "", "/w/api", "/w/api/src", 1),
    row("b", "", "/w/web", "/w/web", 2),
    row("r1", "far", "/srv/one", "/srv/one/x", 3),
    row("r0", "far", "/srv/zero", "/srv/zero", 0),
  ];
  const byId = (id: string) => rows.find((r) => r.id === id);

  it.each<[string, string | undefined, string | undefined, { host: string; folder: string }]>([
    ["nothing focused yet, no filter", undefined, undefined, { host: "", folder: "/w/web" }],
    ["the last focused terminal's working folder", undefined, "a", { host: "", folder: "/w/api/src" }],
    ["a remote terminal focused last", undefined, "r0", { host: "far", folder: "/srv/zero" }],
    ["a filter on another computer than the focused terminal's", "far", "a", { host: "far", folder: "/srv/one" }],
    ["a filter on the focused terminal's computer", "", "a", { host: "", folder: "/w/api/src" }],
    ["a computer without terminals", "empty", undefined, { host: "empty", folder: "" }],
  ])("%s", (_, filter, last, context) => {
    expect(launchContext(rows, filter, last === undefined ? undefined : byId(last))).toEqual(context);
  });
});
