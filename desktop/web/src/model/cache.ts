// The cached terminal lists in local storage, so that the desk can draw a
// computer's rows before its connection is up.
import type { TermRow } from "../core/records.js";
import { isRecord } from "../core/values.js";

/** A row of the desk: another computer's carry that computer's id. */
export type DeskRow = TermRow & { host?: string };

export const localListKey = "desk.list";
export const listKey = (computer: string): string => `desk.list.${computer}`;
export const recentKey = (computer: string): string => `corvanel.desk.recent.${computer}`;

/** A row as the cache or a frozen list shows it: no state of its own. */
export function placeholder(row: Pick<TermRow, "id" | "name" | "cwd" | "folder" | "agent" | "createdAt">): TermRow {
  return {
    id: row.id,
    name: row.name,
    cwd: row.cwd,
    folder: row.folder,
    agent: row.agent,
    createdAt: row.createdAt,
    state: "idle",
    message: "",
    running: true,
    dead: false,
    kind: "",
    answerable: false,
    chat: "",
    updatedAt: 0,
  };
}

export function readCachedList(key: string): TermRow[] {
  let value: unknown;
  try {
    value = JSON.parse(localStorage.getItem(key) ?? "[]");
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  const texts = ["id", "name", "cwd", "folder", "agent"] as const;
  return value
    .filter((entry): entry is Record<string, unknown> => isRecord(entry) && texts.every((field) => typeof entry[field] === "string"))
    .map((entry) =>
      placeholder({
        id: entry["id"] as string,
        name: entry["name"] as string,
        cwd: entry["cwd"] as string,
        folder: entry["folder"] as string,
        agent: entry["agent"] as string,
        createdAt: typeof entry["createdAt"] === "number" ? entry["createdAt"] : 0,
      }),
    );
}

/** Keeps the list; a storage failure removes the key instead. */
export function writeCachedList(key: string, rows: readonly TermRow[], strip: (id: string) => string = (id) => id): void {
  const kept = rows.map(({ id, name, cwd, folder, agent, createdAt }) => ({ id: strip(id), name, cwd, folder, agent, createdAt }));
  try {
    localStorage.setItem(key, JSON.stringify(kept));
  } catch {
    try {
      localStorage.removeItem(key);
    } catch {
      // Storage is out of reach altogether.
    }
  }
}

export function forgetKeys(computer: string): void {
  try {
    localStorage.removeItem(listKey(computer));
    localStorage.removeItem(recentKey(computer));
  } catch {
    // Nothing kept that could be read either.
  }
}
