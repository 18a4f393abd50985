// @vitest-environment jsdom
// Actions by menu id from the three sources: the shortcut table, key labels,
// the palette's matching, when a source may run an action, and the palette
// and pop-up menu in a frame against a fake shell, and what each menu id
// does on a desk that records its calls.
import { act } from "react";
import { type Root, createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import type { ShellState } from "../src/bridge/calls.js";
import { startWindow } from "../src/window/start.js";
import {
  type ActionContext,
  type DeskActions,
  actionRecords,
  actionTable,
  keyDecision,
  menuRuns,
  shortcutFor,
  shortcuts,
  shownKeys,
} from "../src/actions/actions.js";
import { paletteEntries } from "../src/actions/entries.js";
import { type Chord, type KeyPress, chordName, keyLabel, paletteScore } from "../src/actions/keys.js";
import { Palette, type PaletteEntry, paletteMatches } from "../src/actions/palette.js";
import { PopupMenu } from "../src/actions/popup-menu.js";
import { popupPlace } from "../src/kit/dismiss.js";
import { THEME_KEY, mix } from "../src/looks/themes.js";
import type { ViewRecord } from "../src/view/view.js";
import { FakeBridge } from "./support/fake-bridge.js";
import { until } from "./support/until.js";

const press = (key: string, more: Partial<KeyPress> = {}): KeyPress => ({
  key,
  code: /^[a-z]$/i.test(key) ? `Key${key.toUpperCase()}` : "",
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  repeat: false,
  isComposing: false,
  ...more,
});
const ctrl = { ctrlKey: true };
const ctrlShift = { ctrlKey: true, shiftKey: true };
const altShift = { altKey: true, shiftKey: true };

describe("shortcutFor on a PC", () => {
  it.each([
    ["Ctrl+Shift+T", press("T", ctrlShift), "new-tab"],
    ["Alt+Shift+T", press("T", altShift), "reopen"],
    ["Ctrl+T", press("t", ctrl), undefined],
    ["Alt+T", press("t", { altKey: true }), undefined],
    ["Ctrl+Shift+K on a Russian layout", press("Л", { ...ctrlShift, code: "KeyK" }), "palette"],
    ["Ctrl+Shift+digit 1 is no letter key", press("!", { ...ctrlShift, code: "Digit1" }), undefined],
    ["a held Ctrl+Tab's repeat", press("Tab", { ...ctrl, repeat: true }), ""],
    ["Ctrl+Tab", press("Tab", ctrl), "next-tab"],
    ["Ctrl+Shift+Tab", press("Tab", ctrlShift), "prev-tab"],
    ["a held key that is no shortcut", press("x", { repeat: true }), undefined],
    ["Ctrl+Shift+K while composing", press("K", { ...ctrlShift, isComposing: true }), undefined],
    ["Meta+Ctrl+Shift+K", press("K", { ...ctrlShift, metaKey: true }), undefined],
    ["Ctrl+Alt+ArrowLeft", press("ArrowLeft", { ctrlKey: true, altKey: true }), "go-left"],
    ["Ctrl+Alt+Shift+ArrowLeft", press("ArrowLeft", { ctrlKey: true, altKey: true, shiftKey: true }), undefined],
    ["Ctrl+Alt+T", press("t", { ctrlKey: true, altKey: true }), undefined],
    ["Ctrl+5", press("5", ctrl), "tab 5"],
    ["Ctrl+0", press("0", ctrl), "watch"],
    ["Ctrl+=", press("=", ctrl), "bigger"],
    ["Ctrl++", press("+", ctrl), "bigger"],
    ["Ctrl+-", press("-", ctrl), "smaller"],
    ["Ctrl+,", press(",", ctrl), "settings"],
    ["Ctrl+Enter", press("Enter", ctrl), "allow"],
    ["Ctrl+Shift+Enter", press("Enter", ctrlShift), "zoom"],
    ["Ctrl+Shift+W", press("W", ctrlShift), "close-pane"],
    ["Alt+Shift+W", press("W", altShift), "close-window"],
  ])("%s gives %j", (_name, key, id) => {
    expect(shortcutFor(key)).toBe(id);
  });
});

it.each<[Chord, string]>([
  [{ mods: "ctrl+shift", key: "t" }, "Ctrl+Shift+T"],
  [{ mods: "alt+shift", key: "t" }, "Alt+Shift+T"],
  [{ mods: "ctrl", key: "0" }, "Ctrl+0"],
  [{ mods: "ctrl", key: "enter" }, "Ctrl+Enter"],
  [{ mods: "ctrl+shift", key: "enter" }, "Ctrl+Shift+Enter"],
  [{ mods: "ctrl", key: "," }, "Ctrl+,"],
  [{ mods: "ctrl+alt", key: "arrowleft" }, "Ctrl+Alt+←"],
])("keyLabel(%j) is %s", (chord, label) => {
  expect(keyLabel(chord)).toBe(label);
});

describe("the action records", () => {
  // A key press that makes the chord.
  const pressOf = ({ mods, key }: Chord): KeyPress =>
    press(
      key.length === 1 ? key : key.replace(/^./, (first) => first.toUpperCase()).replace(/^Arrow(.)/, (_all, side: string) => `Arrow${side.toUpperCase()}`),
      {
        ctrlKey: mods.includes("ctrl"),
        altKey: mods.includes("alt"),
        shiftKey: mods.includes("shift"),
      },
    );

  it("give each chord to one record only, and every chord runs its record's id", () => {
    const chords = actionRecords.flatMap((record) => (record.keys ?? []).map((key) => chordName(key)));
    expect(new Set(chords).size).toBe(chords.length);
    expect(new Set(actionRecords.map((record) => record.id)).size).toBe(actionRecords.length);
    for (const record of actionRecords) {
      for (const key of record.keys ?? []) expect(shortcutFor(pressOf(key)), chordName(key)).toBe(record.id);
    }
  });

  it("are where every shortcut and every palette command comes from", () => {
    for (const [name, id] of shortcuts) {
      const record = actionRecords.find((candidate) => candidate.id === id);
      expect(record?.keys?.map(chordName), name).toContain(name);
    }
    const entries = paletteEntries([], { run: () => {}, openTerminal: () => {}, openBeside: () => {}, hasTab: true });
    const commands = entries.filter((entry) => !entry.id.startsWith("theme "));
    expect(commands.map((entry) => entry.id)).toEqual(actionRecords.filter((record) => record.palette).map((record) => record.id));
    for (const entry of commands) expect(entry.keys).toBe(shownKeys(entry.id));
    const noTab = paletteEntries([], { run: () => {}, openTerminal: () => {}, openBeside: () => {}, hasTab: false });
    expect(noTab.map((entry) => entry.id)).not.toContain("tab-to-window");
  });

  it("show the first chord of an action as its key, and none for an action without keys", () => {
    expect(shownKeys("bigger")).toBe("Ctrl+=");
    expect(shownKeys("tab 3")).toBe("Ctrl+3");
    expect(shownKeys("add-phone")).toBeUndefined();
    expect(shownKeys("no-such-action")).toBeUndefined();
  });
});

describe("paletteScore", () => {
  it.each([
    ["ter", "My Terminal", 0],
    ["erm", "My Terminal", 1],
    // m, then t after "y " (2 skipped), then l after "ermina" (6 skipped).
    ["mtl", "My Terminal", 10],
    ["xyz", "My Terminal", undefined],
    ["TER", "my terminal", 0],
    ["api", "web/api", 0],
    ["api", "web_api", 0],
    ["m t", "My Terminal", 4],
    ["lm", "My Terminal", undefined],
  ])("of %j in %j is %j", (query, textIn, score) => {
    expect(paletteScore(query, textIn)).toBe(score);
  });

  it("orders the matches by score, ties in list order, and hides the rest", () => {
    const entry = (id: string, label: string, note?: string): PaletteEntry => ({ id, label, icon: "plus", act: () => {}, ...(note ? { note } : {}) });
    const entries = [entry("a", "Split down"), entry("b", "New tab"), entry("c", "Solarized Dark", "Theme"), entry("d", "Watch")];
    expect(paletteMatches(entries, "").map((e) => e.id)).toEqual(["a", "b", "c", "d"]);
    // Only "tab" holds t then a.
    expect(paletteMatches(entries, "ta").map((e) => e.id)).toEqual(["b"]);
    // "d" starts "down" (0) but sits inside "solarized" first (1).
    expect(paletteMatches(entries, "d").map((e) => e.id)).toEqual(["a", "c"]);
    // Watch starts with w; Split down and New tab tie at 1 and keep their order.
    expect(paletteMatches(entries, "w").map((e) => e.id)).toEqual(["d", "a", "b"]);
    expect(paletteMatches(entries, "theme").map((e) => e.id)).toEqual(["c"]);
  });
});

describe("the action table", () => {
  interface Where {
    pane?: string;
    tab?: string;
    palette?: boolean;
    team?: boolean;
  }
  // What the action did, as calls on a desk and a frame that only record.
  function ran(id: string, where: Where = {}): string[] {
    const done: string[] = [];
    const tabs = ["ta", "tb"];
    const desk = new Proxy({} as DeskActions, {
      get: (_target, name: string) => {
        if (name === "focusedPane") return () => where.pane;
        if (name === "activeTab") return () => where.tab;
        if (name === "nthTab") return (n: number) => tabs[n - 1];
        return (...args: unknown[]) => done.push([name, ...args].join(" "));
      },
    });
    const context: ActionContext = {
      desk,
      paletteOpen: where.palette ?? false,
      togglePalette: () => done.push("togglePalette"),
      closePopups: () => done.push("closePopups"),
      openPage: (page) => done.push(`openPage ${page}`),
      team: where.team ?? false,
    };
    actionTable(id)?.(context);
    return done;
  }

  it.each([
    ["new-tab", {}, ["newTab"]],
    ["new", {}, ["newTab"]],
    ["split-right", { pane: "p" }, ["splitPane p right"]],
    ["split-down", { pane: "p" }, ["splitPane p down"]],
    ["split-down", {}, ["newTab"]],
    ["reopen", {}, ["reopenClosed"]],
    ["close-pane", { pane: "p" }, ["closePane p"]],
    ["close-pane", { pane: "p", palette: true }, ["togglePalette"]],
    ["watch", {}, ["showTab watch"]],
    ["left", {}, ["toggleLeft"]],
    ["right", {}, ["toggleRight"]],
    ["zoom", { tab: "ta" }, ["toggleZoom ta"]],
    ["zoom", {}, []],
    ["chat-term", { pane: "p" }, ["toggleChatTerm p"]],
    ["chat-term", {}, []],
    ["find", { pane: "p" }, ["find p"]],
    ["go-up", {}, ["focusToward up"]],
    ["prev-tab", {}, ["stepTab -1"]],
    ["next-tab", {}, ["stepTab 1"]],
    ["tab-to-window", { tab: "tb" }, ["tabToWindow tb"]],
    ["tab-to-window", {}, []],
    ["add-phone", {}, ["closePopups", "openPage pair"]],
    ["add-phone", { team: true }, ["closePopups", "openPage settings"]],
    ["settings", {}, ["closePopups", "openPage settings"]],
    ["tab 2", {}, ["showTab tb"]],
    ["tab 3", {}, []],
    ["tab 0", {}, []],
  ] as [string, Where, string[]][])("%s with %j runs %j", (id, where, done) => {
    expect(ran(id, where)).toEqual(done);
  });

  it.each(["toString", "constructor", "tab 10", "New-tab"])("%s is no action", (id) => {
    expect(actionTable(id)).toBeUndefined();
  });

  it("changes the text size by one for bigger and smaller", () => {
    localStorage.setItem("desk.size", "13");
    ran("bigger");
    ran("bigger");
    ran("smaller");
    expect(localStorage.getItem("desk.size")).toBe("14");
  });
});

describe("when a source may run an action", () => {
  it.each([
    ["new-window", "firstRun", true],
    ["close-window", "page", true],
    ["settings", "page", true],
    ["add-phone", "page", true],
    ["new-tab", "page", false],
    ["settings", "firstRun", false],
    ["new-tab", undefined, true],
  ] as const)("a menu event %s in page mode %s: %s", (id, mode, runs) => {
    expect(menuRuns(id, mode)).toBe(runs);
  });

  it.each([
    ["a shortcut on the desk", press("T", ctrlShift), { sheet: false, mode: undefined, inPalette: false }, { take: true, run: "new-tab" }],
    ["a shortcut with Settings open", press("T", ctrlShift), { sheet: false, mode: "page", inPalette: false }, { take: true, run: undefined }],
    ["a shortcut on the first-run screen", press("K", ctrlShift), { sheet: false, mode: "firstRun", inPalette: false }, { take: true, run: undefined }],
    ["a shortcut under an activity sheet", press("T", ctrlShift), { sheet: true, mode: "firstRun", inPalette: false }, { take: false }],
    ["Ctrl+Enter from inside the palette", press("Enter", ctrl), { sheet: false, mode: undefined, inPalette: true }, { take: false }],
    ["Ctrl+Enter on the desk", press("Enter", ctrl), { sheet: false, mode: undefined, inPalette: false }, { take: true, run: "allow" }],
    ["a repeat", press("Tab", { ...ctrl, repeat: true }), { sheet: false, mode: undefined, inPalette: false }, { take: true, run: undefined }],
    ["a plain letter", press("t"), { sheet: false, mode: undefined, inPalette: false }, { take: false }],
  ] as const)("%s", (_name, key, place, decided) => {
    expect(keyDecision(key, place)).toEqual(decided);
  });
});

it.each([
  ["a menu at a point with room", { at: { x: 10, y: 10 } }, { left: 10, top: 10 }],
  ["a menu near the right edge", { at: { x: 900, y: 10 } }, { left: 1000 - 200 - 8, top: 10 }],
  ["a menu near the bottom", { at: { x: 10, y: 790 } }, { left: 10, top: 800 - 120 - 8 }],
  ["the looks pop-over in a sidebar from 0 to 800", { corner: { left: 0, bottom: 800 } }, { left: 12, top: 800 - 42 - 120 }],
  ["the looks pop-over in a sidebar that ends at 700", { corner: { left: 30, bottom: 700 } }, { left: 42, top: 700 - 42 - 120 }],
] as const)("%s sits at %j", (_, place, at) => {
  expect(popupPlace(place, { width: 200, height: 120 }, { width: 1000, height: 800 })).toEqual(at);
});

const desk: ShellState = {
  place: "ok",
  signedIn: null,
  configured: true,
  team: false,
  linked: false,
  service: "ours",
  skipped: true,
  bundled: "0.1.4",
  update: "leave",
};

let root: HTMLElement;
let started: Root | undefined;
beforeEach(() => {
  document.body.replaceChildren();
  root = document.createElement("div");
  document.body.append(root);
});
afterEach(() => {
  started?.unmount();
  started = undefined;
  localStorage.clear();
});

const twoTabs = {
  tabs: [
    { id: "a", root: { t: "pane", id: "pa", term: "t1" } },
    { id: "b", root: { t: "pane", id: "pb", term: "t2" } },
  ],
  active: "a",
};

async function frame(view: unknown = null): Promise<FakeBridge> {
  const bridge = new FakeBridge({
    window_state: () => ({ view, lang: "en", pending: null }),
    shell_state: () => desk,
    update_state: () => ({ state: { is: "Idle" }, version: "0.1.4" }),
    save_view: () => null,
    new_window: () => null,
    close_window: () => null,
    local_host: () => ({ running: false, hostKey: "" }),
    remote_list: () => [],
  });
  started = await startWindow(root);
  await until(() => root.querySelector(".desk:not([inert])") !== null);
  return bridge;
}

/** A key press as the window sees it; gives whether its default was prevented. */
function key(target: Element, pressed: Partial<KeyPress> & { key: string }): boolean {
  const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...pressed });
  act(() => void target.dispatchEvent(event));
  return event.defaultPrevented;
}

const saved = (bridge: FakeBridge) => bridge.callsOf("save_view").map((args) => args["view"] as ViewRecord);

describe("the palette in a window", () => {
  it("opens on Ctrl+Shift+K, filters as typed, runs the highlighted entry on Enter and closes on Escape", async () => {
    await frame();
    expect(key(document.body, { key: "K", code: "KeyK", ctrlKey: true, shiftKey: true })).toBe(true);
    const field = await until(() => root.querySelector(".palette input") !== null).then(() => root.querySelector<HTMLInputElement>(".palette input")!);
    expect(field.placeholder).toBe("Go to…");
    expect(document.activeElement).toBe(field);
    const labels = () => Array.from(root.querySelectorAll(".palette-entry .label")).map((label) => label.textContent);
    expect(labels()).toContain("New tab");
    expect(labels()).not.toContain("Move to a new window");
    await act(async () => {
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      set.call(field, "dracu");
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(labels()).toEqual(["Dracula"]);
    key(field, { key: "Enter" });
    expect(localStorage.getItem(THEME_KEY)).toBe("Dracula");
    expect(document.documentElement.style.getPropertyValue("--bg")).toBe(mix("#282a36", "#000000", 0.22));
    expect(root.querySelector(".palette")).toBeNull();

    key(document.body, { key: "K", code: "KeyK", ctrlKey: true, shiftKey: true });
    const again = root.querySelector<HTMLInputElement>(".palette input")!;
    await act(async () => {
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      set.call(again, "qqq");
      again.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(root.querySelector(".palette-none")?.textContent).toBe("Nothing found");
    expect(key(again, { key: "Escape" })).toBe(true);
    expect(root.querySelector(".palette")).toBeNull();
  });

  it("lists the sidebar's current list: with the computer filter set, only that computer's terminals", async () => {
    localStorage.setItem("desk.list", JSON.stringify([{ id: "here1", name: "near-one", cwd: "/a", folder: "/a", agent: "" }]));
    localStorage.setItem("desk.list.c1", JSON.stringify([{ id: "far1", name: "far-one", cwd: "/b/w", folder: "/b", agent: "" }]));
    const bridge = new FakeBridge({
      window_state: () => ({ view: { left: { open: true, width: 256, by: "folder", host: "c1" } }, lang: "en", pending: null }),
      shell_state: () => desk,
      update_state: () => ({ state: { is: "Idle" }, version: "0.1.4" }),
      save_view: () => null,
      local_host: () => ({ running: false, hostKey: "" }),
      remote_list: () => [{ id: "c1", name: "Far" }],
      remote_open: () => new Promise(() => {}),
    });
    started = await startWindow(root);
    await until(() => root.querySelector(".desk:not([inert])") !== null);
    await until(() => bridge.callsOf("remote_open").length === 1);
    key(document.body, { key: "K", code: "KeyK", ctrlKey: true, shiftKey: true });
    await until(() => root.querySelector(".palette") !== null);
    const terminals = Array.from(root.querySelectorAll(".palette-entry")).filter((entry) => entry.querySelector(".label.mono") !== null);
    expect(terminals.map((entry) => [entry.querySelector(".label")!.textContent, entry.querySelector(".note")!.textContent])).toEqual([["far-one", "Far · w"]]);
  });

  it("Ctrl+Shift+W closes only the palette when it is open, and the window when no pane is focused", async () => {
    const bridge = await frame();
    key(document.body, { key: "K", code: "KeyK", ctrlKey: true, shiftKey: true });
    expect(root.querySelector(".palette")).not.toBeNull();
    key(root.querySelector(".palette input")!, { key: "W", code: "KeyW", ctrlKey: true, shiftKey: true });
    expect(root.querySelector(".palette")).toBeNull();
    expect(bridge.callsOf("close_window")).toHaveLength(0);
    key(document.body, { key: "W", code: "KeyW", ctrlKey: true, shiftKey: true });
    await until(() => bridge.callsOf("close_window").length === 1);
  });

  it("switches the tab once for a held Ctrl+Tab, and the repeats are taken", async () => {
    const bridge = await frame(twoTabs);
    await until(() => saved(bridge).length === 1);
    expect(key(document.body, { key: "Tab", ctrlKey: true })).toBe(true);
    for (let i = 0; i < 3; i++) expect(key(document.body, { key: "Tab", ctrlKey: true, repeat: true })).toBe(true);
    await until(() => saved(bridge).length === 2);
    expect(saved(bridge)[1]!.active).toBe("b");
    key(document.body, { key: "2", ctrlKey: true });
    key(document.body, { key: "1", ctrlKey: true });
    await until(() => saved(bridge).length === 4);
    expect(saved(bridge).map((view) => view.active)).toEqual(["a", "b", "b", "a"]);
  });

  it("with Settings open, takes Ctrl+Shift+T from the browser and runs nothing; a menu new-tab does nothing either", async () => {
    const bridge = await frame(twoTabs);
    await until(() => saved(bridge).length === 1);
    bridge.event("menu", "settings");
    await until(() => root.querySelector(".desk[inert]") !== null);
    expect(key(document.body, { key: "T", code: "KeyT", ctrlKey: true, shiftKey: true })).toBe(true);
    expect(key(document.body, { key: "K", code: "KeyK", ctrlKey: true, shiftKey: true })).toBe(true);
    expect(root.querySelector(".palette")).toBeNull();
    bridge.event("menu", "left");
    bridge.event("menu", "new-window");
    await until(() => bridge.callsOf("new_window").length === 1);
    expect(saved(bridge)).toHaveLength(1);
    // Escape leaves the page: the desk takes keys again.
    expect(key(document.body, { key: "Escape" })).toBe(true);
    await until(() => root.querySelector(".desk:not([inert])") !== null);
    key(document.body, { key: "B", code: "KeyB", ctrlKey: true, shiftKey: true });
    await until(() => saved(bridge).length === 2);
    expect(saved(bridge)[1]!.left.open).toBe(!saved(bridge)[0]!.left.open);
  });
});

it("a menu settings while Pair device is open shows Settings, and Escape closes Pair device before Settings", async () => {
  const bridge = await frame();
  const shown = () => root.querySelector(".page-layer")?.getAttribute("data-page") ?? null;
  bridge.event("menu", "settings");
  await until(() => shown() === "settings");
  bridge.event("menu", "add-phone");
  await until(() => shown() === "pair");
  key(document.body, { key: "Escape" });
  expect(shown()).toBe("settings");
  bridge.event("menu", "add-phone");
  await until(() => shown() === "pair");
  bridge.event("menu", "settings");
  await until(() => shown() === "settings");
  key(document.body, { key: "Escape" });
  expect(shown()).toBeNull();
});

it("moves the highlight with the arrows, wrapping, runs an entry's second action with Ctrl, and closes before running", async () => {
  const ran: string[] = [];
  let open = true;
  const entry = (id: string, beside: boolean): PaletteEntry => ({
    id,
    label: id,
    icon: "terminal",
    act: () => ran.push(`${id}${open ? " (open)" : ""}`),
    ...(beside ? { beside: () => ran.push(`${id} beside`) } : {}),
  });
  const entries = [entry("one", true), entry("two", false), entry("three", true)];
  const reactRoot = createRoot(root);
  const draw = () =>
    reactRoot.render(
      open ? (
        <Palette
          entries={entries}
          close={() => {
            open = false;
            draw();
          }}
        />
      ) : null,
    );
  const field = () => root.querySelector<HTMLInputElement>(".palette input")!;
  const lit = () => root.querySelector(".palette-entry.lit")?.textContent;
  await act(async () => draw());
  expect(lit()).toBe("one");
  key(field(), { key: "ArrowUp" });
  expect(lit()).toBe("three");
  key(field(), { key: "ArrowDown" });
  key(field(), { key: "ArrowDown" });
  expect(lit()).toBe("two");
  // Two has no second action: Ctrl+Enter runs its first.
  key(field(), { key: "Enter", ctrlKey: true });
  expect(ran).toEqual(["two"]);
  open = true;
  await act(async () => draw());
  act(() => void root.querySelectorAll(".palette-entry")[2]!.dispatchEvent(new MouseEvent("click", { bubbles: true, ctrlKey: true })));
  expect(ran).toEqual(["two", "three beside"]);
  reactRoot.unmount();
});

describe("the pop-up menu", () => {
  it("runs a danger choice with a confirmation only on its second click, and a press outside closes it unrun", async () => {
    const ran: string[] = [];
    let open = true;
    const reactRoot = createRoot(root);
    const draw = () =>
      reactRoot.render(
        open ? (
          <PopupMenu
            at={{ x: 5, y: 5 }}
            choices={[
              { label: "Rename", icon: "file", act: () => ran.push("rename") },
              { label: "Close", danger: true, sure: "Close it?", act: () => ran.push("close") },
            ]}
            close={() => {
              open = false;
              draw();
            }}
          />
        ) : null,
      );
    await act(async () => draw());
    const menu = root.querySelector<HTMLElement>(".popup-menu")!;
    expect(menu.style.visibility).toBe("");
    const danger = () => root.querySelector<HTMLButtonElement>(".menu-choice.danger")!;
    await act(async () => danger().click());
    expect(danger().textContent).toBe("Close it?");
    expect(ran).toEqual([]);
    await act(async () => danger().click());
    expect(ran).toEqual(["close"]);
    expect(root.querySelector(".popup-menu")).toBeNull();

    open = true;
    await act(async () => draw());
    await act(async () => danger().click());
    await act(async () => void document.body.dispatchEvent(new Event("pointerdown", { bubbles: true })));
    expect(root.querySelector(".popup-menu")).toBeNull();
    expect(ran).toEqual(["close"]);
    reactRoot.unmount();
  });
});
