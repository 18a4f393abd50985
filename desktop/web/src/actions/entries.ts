// The palette's entries: the sidebar's terminals, the commands, the themes.
import type { TermRow } from "../core/records.js";
import { text } from "../texts/texts.js";
import { termIcon } from "../looks/icons.js";
import { chooseTheme, themes } from "../looks/themes.js";
import { actionRecords, shownKeys } from "./actions.js";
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

const lastPart = (folder: string): string =>
  folder
    .split("/")
    .filter((part) => part !== "")
    .at(-1) ?? folder;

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
  for (const { id, palette } of actionRecords) {
    if (palette === undefined || (palette.needsTab && !runners.hasTab)) continue;
    const entry: PaletteEntry = { id, label: text(palette.label), icon: palette.icon, act: () => runners.run(id) };
    const keys = shownKeys(id);
    if (keys !== undefined) entry.keys = keys;
    entries.push(entry);
  }
  for (const theme of themes) {
    entries.push({ id: `theme ${theme.name}`, label: theme.name, note: text("theme"), icon: "sliders", act: () => chooseTheme(theme.name) });
  }
  return entries;
}
