// The actions every source runs by menu id (native menu events, shortcuts,
// the palette), one record each, and when each source may run one. The
// shortcut table, the palette's commands and the keys shown beside buttons
// are all read from the records.
import { nativeCall } from "../bridge/native.js";
import type { TextKey } from "../texts/texts.js";
import type { Side } from "../view/view.js";
import type { IconName } from "../looks/icons.js";
import { setTextSize, textSize } from "../looks/themes.js";
import { type Chord, type KeyPress, type Mods, chordName, chordOf, keyLabel } from "./keys.js";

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

/** One action: its menu id, what it does, the chords that run it (the first is the one shown) and its palette command. */
export interface ActionRecord {
  id: string;
  run: Action;
  keys?: readonly Chord[];
  palette?: {
    label: TextKey;
    icon: IconName;
    /** Listed only while a tab is active. */
    needsTab?: boolean;
  };
}

const chord = (mods: Mods, key: string): Chord => ({ mods, key });

const showNth =
  (n: number): Action =>
  ({ desk }) => {
    const found = desk.nthTab(n);
    if (found !== undefined) desk.showTab(found);
  };

/** Every action, palette commands in the order the palette lists them. */
export const actionRecords: readonly ActionRecord[] = [
  { id: "new-tab", run: ({ desk }) => desk.newTab(), keys: [chord("ctrl+shift", "t")], palette: { label: "newTab", icon: "plus" } },
  { id: "new", run: ({ desk }) => desk.newTab(), keys: [chord("ctrl+shift", "n")], palette: { label: "new", icon: "plus" } },
  { id: "split-right", run: split("right"), keys: [chord("ctrl+shift", "d")], palette: { label: "splitRight", icon: "right" } },
  { id: "split-down", run: split("down"), keys: [chord("alt+shift", "d")], palette: { label: "splitDown", icon: "down" } },
  { id: "watch", run: ({ desk }) => desk.showTab("watch"), keys: [chord("ctrl", "0")], palette: { label: "watch", icon: "clock" } },
  { id: "right", run: ({ desk }) => desk.toggleRight(), keys: [chord("alt+shift", "b")], palette: { label: "changes", icon: "changes" } },
  { id: "reopen", run: ({ desk }) => desk.reopenClosed(), keys: [chord("alt+shift", "t")], palette: { label: "reopen", icon: "again" } },
  {
    id: "tab-to-window",
    run: onTab((desk, tab) => desk.tabToWindow(tab)),
    palette: { label: "moveToWindow", icon: "window", needsTab: true },
  },
  {
    id: "new-window",
    run: () => void nativeCall("new_window", { view: null }).catch(() => {}),
    keys: [chord("alt+shift", "n")],
    palette: { label: "newWindow", icon: "window" },
  },
  {
    id: "close-pane",
    run: (context) => {
      if (context.paletteOpen) return context.togglePalette();
      const pane = context.desk.focusedPane();
      if (pane === undefined) nativeCall("close_window").catch(() => {});
      else context.desk.closePane(pane);
    },
    keys: [chord("ctrl+shift", "w")],
  },
  { id: "palette", run: (context) => context.togglePalette(), keys: [chord("ctrl+shift", "k")] },
  { id: "left", run: ({ desk }) => desk.toggleLeft(), keys: [chord("ctrl+shift", "b")] },
  { id: "zoom", run: onTab((desk, tab) => desk.toggleZoom(tab)), keys: [chord("ctrl+shift", "enter")] },
  { id: "chat-term", run: onPane((desk, pane) => desk.toggleChatTerm(pane)), keys: [chord("alt+shift", "j")] },
  { id: "find", run: onPane((desk, pane) => desk.find(pane)), keys: [chord("ctrl+shift", "f")] },
  { id: "bigger", run: () => setTextSize(textSize() + 1), keys: [chord("ctrl", "="), chord("ctrl", "+")] },
  { id: "smaller", run: () => setTextSize(textSize() - 1), keys: [chord("ctrl", "-")] },
  { id: "next-asking", run: ({ desk }) => desk.nextAsking(), keys: [chord("ctrl+shift", "j")] },
  { id: "allow", run: ({ desk }) => desk.allow(), keys: [chord("ctrl", "enter")] },
  { id: "go-left", run: ({ desk }) => desk.focusToward("left"), keys: [chord("ctrl+alt", "arrowleft")] },
  { id: "go-right", run: ({ desk }) => desk.focusToward("right"), keys: [chord("ctrl+alt", "arrowright")] },
  { id: "go-up", run: ({ desk }) => desk.focusToward("up"), keys: [chord("ctrl+alt", "arrowup")] },
  { id: "go-down", run: ({ desk }) => desk.focusToward("down"), keys: [chord("ctrl+alt", "arrowdown")] },
  { id: "prev-tab", run: ({ desk }) => desk.stepTab(-1), keys: [chord("ctrl+shift", "tab")] },
  { id: "next-tab", run: ({ desk }) => desk.stepTab(1), keys: [chord("ctrl", "tab")] },
  ...[1, 2, 3, 4, 5, 6, 7, 8, 9].map((n): ActionRecord => ({ id: `tab ${n}`, run: showNth(n), keys: [chord("ctrl", String(n))] })),
  { id: "close-window", run: () => void nativeCall("close_window").catch(() => {}), keys: [chord("alt+shift", "w")] },
  {
    id: "add-phone",
    run: (context) => {
      context.closePopups();
      context.openPage(context.team ? "settings" : "pair");
    },
  },
  {
    id: "settings",
    run: (context) => {
      context.closePopups();
      context.openPage("settings");
    },
    keys: [chord("ctrl", ",")],
  },
];

const byId: ReadonlyMap<string, ActionRecord> = new Map(actionRecords.map((record) => [record.id, record]));

/** The shortcut table: chord name to menu id. */
export const shortcuts: ReadonlyMap<string, string> = new Map(
  actionRecords.flatMap((record) => (record.keys ?? []).map((key): [string, string] => [chordName(key), record.id])),
);

/** The action of a menu id; other ids do nothing. */
export function actionTable(id: string): Action | undefined {
  return byId.get(id)?.run;
}

/**
 * The menu id a key press runs; "" when the key is taken without effect (a
 * held key's repeats); undefined when it is no shortcut.
 */
export function shortcutFor(press: KeyPress): string | undefined {
  const pressed = chordOf(press);
  const id = pressed && shortcuts.get(chordName(pressed));
  return id !== undefined && press.repeat ? "" : id;
}

/** The shown key of an action: its first chord as a PC writes it. */
export function shownKeys(id: string): string | undefined {
  const first = byId.get(id)?.keys?.[0];
  return first && keyLabel(first);
}

/** An icon button's tooltip: its label, two blanks and the key of its action. */
export const keyTip = (label: string, id: string): string => {
  const keys = shownKeys(id);
  return keys === undefined ? label : `${label}  ${keys}`;
};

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
