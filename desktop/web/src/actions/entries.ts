// The palette's entries: the sidebar's terminals, the commands, the themes.
import type { TermRow } from "../core/records.js";
import { type TextKey, text } from "../texts/texts.js";
import { type IconName, termIcon } from "../looks/icons.js";
import { chooseTheme, themes } from "../looks/themes.js";
import type { PaletteEntry } from "./palette.js";

/** A terminal as the palette lists it: its computer's name when it is another computer's. */
export interface PaletteTerm {
  row: TermRow;
  computer?: string;
}

export interface PaletteRunners {
  run(id: string): void;
  openTerminal(id: string): void;
  openBeside(id: string): void;
  /** A tab is active. */
  hasTab: boolean;
}

const commands: readonly [string, TextKey, IconName, string?][] = [
  ["new-tab", "newTab", "plus", "⌘T"],
  ["new", "new", "plus", "⌘N"],
  ["split-right", "splitRight", "right", "⌘D"],
  ["split-down", "splitDown", "down", "⇧⌘D"],
  ["watch", "watch", "clock", "⌘0"],
  ["right", "changes", "changes", "⇧⌘B"],
  ["reopen", "reopen", "again", "⇧⌘T"],
];

const lastPart = (folder: string): string => folder.split("/").filter((part) => part !== "").at(-1) ?? folder;

export function paletteEntries(terms: readonly PaletteTerm[], runners: PaletteRunners): PaletteEntry[] {
  const entries: PaletteEntry[] = terms.map(({ row, computer }) => ({
    id: row.id,
    label: row.name,
    note: [computer, lastPart(row.cwd)].filter((part) => part !== undefined && part !== "").join(" · "),
    icon: termIcon(row.agent),
    mono: true,
    act: () => runners.openTerminal(row.id),
    beside: () => runners.openBeside(row.id),
  }));
  const command = (id: string, label: string, icon: IconName, keys?: string): PaletteEntry => {
    const entry: PaletteEntry = { id, label, icon, act: () => runners.run(id) };
    if (keys) entry.keys = keys;
    return entry;
  };
  for (const [id, key, icon, keys] of commands) entries.push(command(id, text(key), icon, keys));
  if (runners.hasTab) entries.push(command("tab-to-window", text("moveToWindow"), "window"));
  entries.push(command("new-window", text("newWindow"), "window", "⇧⌘N"));
  for (const theme of themes) {
    entries.push({ id: `theme ${theme.name}`, label: theme.name, note: text("theme"), icon: "sliders", act: () => chooseTheme(theme.name) });
  }
  return entries;
}
