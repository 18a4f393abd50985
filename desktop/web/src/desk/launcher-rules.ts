// The launcher's rules: which folders the field's completion lists, the
// folder a start uses, and the remembered folders of each computer.
import { type DeskRow, recentKey } from "../model/cache.js";
import { byRowOrder } from "../model/terminal-list.js";

export const COMPLETIONS = 8;
export const REMEMBERED = 12;
export const KNOWN_FOLDERS = 8;

/** Where the completion lists folders, and the part typed of the next name. */
export function completionQuery(field: string): { parent: string; part: string } {
  if (field === "~") return { parent: "~/", part: "" };
  const cut = Math.max(field.lastIndexOf("/"), field.lastIndexOf("\\"));
  return cut < 0 ? { parent: "", part: field } : { parent: field.slice(0, cut + 1), part: field.slice(cut + 1) };
}

/** Up to eight folder names that begin with the part (any case); hidden ones only for a part that begins with a dot. */
export function completions(names: readonly string[], part: string): string[] {
  const lower = part.toLowerCase();
  return names.filter((name) => name.toLowerCase().startsWith(lower) && (!name.startsWith(".") || part.startsWith("."))).slice(0, COMPLETIONS);
}

/** The field's folder without one trailing slash; a root or a drive's root keeps its own. */
export function folderUsed(field: string): string {
  if (field === "/" || /^[A-Za-z]:[\\/]$/.test(field)) return field;
  return field.replace(/[\\/]$/, "");
}

const keyOf = (host: string): string => (host === "" ? "corvanel.desk.recent" : recentKey(host));

export function rememberedFolders(host: string): string[] {
  try {
    const stored: unknown = JSON.parse(localStorage.getItem(keyOf(host)) ?? "[]");
    return Array.isArray(stored) ? stored.filter((folder): folder is string => typeof folder === "string") : [];
  } catch {
    return [];
  }
}

/** The started folder goes to the front of its computer's list, which keeps twelve. */
export function rememberFolder(host: string, folder: string): void {
  const list = [folder, ...rememberedFolders(host).filter((kept) => kept !== folder)].slice(0, REMEMBERED);
  try {
    localStorage.setItem(keyOf(host), JSON.stringify(list));
  } catch {
    // A full storage keeps the older list.
  }
}

/** The remembered folders, then the terminals' start folders, without repeats, at most eight. */
export function knownFolders(remembered: readonly string[], started: readonly string[]): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const folder of [...remembered, ...started]) {
    const key = folder.replace(/[\\/]+$/, "");
    if (folder === "" || seen.has(key)) continue;
    seen.add(key);
    out.push(folder);
  }
  return out.slice(0, KNOWN_FOLDERS);
}

/** The start folder of the computer's last terminal in the list, or "" when it has none. */
export const lastStartFolder = (rows: readonly DeskRow[], host: string): string =>
  rows
    .filter((row) => (row.host ?? "") === host)
    .sort(byRowOrder)
    .at(-1)?.folder ?? "";

/**
 * Where a new launcher starts: the computer of the sidebar's filter, else of
 * the last focused terminal; that terminal's working folder when it is on the
 * same computer, else the computer's last start folder.
 */
export function launchContext(rows: readonly DeskRow[], filterHost: string | undefined, last: DeskRow | undefined): { host: string; folder: string } {
  const host = filterHost ?? last?.host ?? "";
  if (last && (last.host ?? "") === host && (last.cwd || last.folder) !== "") return { host, folder: last.cwd || last.folder };
  return { host, folder: lastStartFolder(rows, host) };
}
