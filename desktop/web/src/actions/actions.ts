// The actions every source runs by menu id (native menu events, shortcuts,
// the palette), and when each source may run one.
import { nativeCall } from "../bridge/native.js";
import type { Side } from "../view/view.js";
import { setTextSize, textSize } from "../looks/themes.js";
import { type KeyPress, shortcutFor } from "./keys.js";

/** What covers the desk: the first-run screen, a page (Settings, Pair device), or nothing. */
export type PageMode = "firstRun" | "page" | undefined;

/** The desk's operations the actions use; the desk registers them with the frame. */
export interface DeskActions {
  focusedPane(): string | undefined;
  activeTab(): string | undefined;
  newTab(): void;
  splitPane(pane: string, side: Side): void;
  reopenClosed(): void;
  closePane(pane: string): void;
  showTab(tab: string): void;
  /** The id of the strip's n-th tab (from 1), if there is one. */
  nthTab(n: number): string | undefined;
  toggleLeft(): void;
  toggleRight(): void;
  toggleZoom(tab: string): void;
  toggleChatTerm(pane: string): void;
  find(pane: string): void;
  nextAsking(): void;
  allow(): void;
  focusToward(side: Side): void;
  stepTab(by: number): void;
  tabToWindow(tab: string): void;
}

export interface ActionContext {
  desk: DeskActions;
  paletteOpen: boolean;
  togglePalette(): void;
  /** Closes the palette and any pop-up menu. */
  closePopups(): void;
  openPage(page: "settings" | "pair"): void;
  /** The shell state says this is a team computer. */
  team: boolean;
}

export type Action = (context: ActionContext) => void;

const split =
  (side: Side): Action =>
  ({ desk }) => {
    const pane = desk.focusedPane();
    if (pane === undefined) desk.newTab();
    else desk.splitPane(pane, side);
  };

const onPane =
  (work: (desk: DeskActions, pane: string) => void): Action =>
  ({ desk }) => {
    const pane = desk.focusedPane();
    if (pane !== undefined) work(desk, pane);
  };

const onTab =
  (work: (desk: DeskActions, tab: string) => void): Action =>
  ({ desk }) => {
    const tab = desk.activeTab();
    if (tab !== undefined) work(desk, tab);
  };

const table: Readonly<Record<string, Action>> = {
  "new-tab": ({ desk }) => desk.newTab(),
  new: ({ desk }) => desk.newTab(),
  "split-right": split("right"),
  "split-down": split("down"),
  reopen: ({ desk }) => desk.reopenClosed(),
  "close-pane": (context) => {
    if (context.paletteOpen) return context.togglePalette();
    const pane = context.desk.focusedPane();
    if (pane === undefined) nativeCall("close_window").catch(() => {});
    else context.desk.closePane(pane);
  },
  watch: ({ desk }) => desk.showTab("watch"),
  palette: (context) => context.togglePalette(),
  left: ({ desk }) => desk.toggleLeft(),
  right: ({ desk }) => desk.toggleRight(),
  zoom: onTab((desk, tab) => desk.toggleZoom(tab)),
  "chat-term": onPane((desk, pane) => desk.toggleChatTerm(pane)),
  find: onPane((desk, pane) => desk.find(pane)),
  bigger: () => setTextSize(textSize() + 1),
  smaller: () => setTextSize(textSize() - 1),
  "next-asking": ({ desk }) => desk.nextAsking(),
  allow: ({ desk }) => desk.allow(),
  "go-left": ({ desk }) => desk.focusToward("left"),
  "go-right": ({ desk }) => desk.focusToward("right"),
  "go-up": ({ desk }) => desk.focusToward("up"),
  "go-down": ({ desk }) => desk.focusToward("down"),
  "prev-tab": ({ desk }) => desk.stepTab(-1),
  "next-tab": ({ desk }) => desk.stepTab(1),
  "tab-to-window": onTab((desk, tab) => desk.tabToWindow(tab)),
  "new-window": () => void nativeCall("new_window", { view: null }).catch(() => {}),
  "close-window": () => void nativeCall("close_window").catch(() => {}),
  "add-phone": (context) => {
    context.closePopups();
    context.openPage(context.team ? "settings" : "pair");
  },
  settings: (context) => {
    context.closePopups();
    context.openPage("settings");
  },
};

/** The action of a menu id; other ids do nothing. */
export function actionTable(id: string): Action | undefined {
  const tab = /^tab ([1-9])$/.exec(id);
  if (tab) {
    const n = Number(tab[1]);
    return ({ desk }) => {
      const found = desk.nthTab(n);
      if (found !== undefined) desk.showTab(found);
    };
  }
  return Object.hasOwn(table, id) ? table[id] : undefined;
}

/** Whether a native menu event may run the id in this page mode. */
export function menuRuns(id: string, mode: PageMode): boolean {
  if (id === "new-window" || id === "close-window") return true;
  if (mode === "page") return id === "add-phone" || id === "settings";
  return mode === undefined;
}

export interface KeyPlace {
  /** An activity sheet is open: its keys are its own. */
  sheet: boolean;
  mode: PageMode;
  /** The key comes from inside the palette. */
  inPalette: boolean;
}

/** What the shortcut handler does with a key: leave it, take it, or take it and run an id. */
export function keyDecision(press: KeyPress, place: KeyPlace): { take: false } | { take: true; run: string | undefined } {
  if (place.sheet) return { take: false };
  const id = shortcutFor(press);
  if (id === undefined) return { take: false };
  if (id === "allow" && place.inPalette) return { take: false };
  return { take: true, run: id !== "" && place.mode === undefined ? id : undefined };
}
