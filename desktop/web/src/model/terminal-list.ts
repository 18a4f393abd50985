// The merged terminal list as the sidebar shows it: each row's display
// state, the row order, the computer filter, the three groupings and the
// phone line of this computer. Pure functions of the stores' values.
import type { ComputerStatus } from "../core/records.js";
import type { DeskRow } from "./cache.js";
import type { ViewRecord } from "../view/view.js";

export const DISPLAY_STATES = ["blocked", "error", "done", "working", "idle", "ended"] as const;
export type DisplayState = (typeof DISPLAY_STATES)[number];

export function displayState(row: Pick<DeskRow, "running" | "dead" | "state">): DisplayState {
  if (!row.running && !row.dead) return "ended";
  if (row.state === "error") return "error";
  if (row.state === "blocked" || row.state === "done" || row.state === "working") return row.state;
  return "idle";
}

/** The state a row's dot is drawn in: an error that has not ended shows as one. */
export function dotState(row: Pick<DeskRow, "running" | "dead" | "state">): DisplayState {
  const shown = displayState(row);
  return row.state === "error" && shown !== "ended" ? "error" : shown;
}

/** A terminal whose agent waits for the person: running, and blocked. */
export const asksPerson = (row: Pick<DeskRow, "running" | "state"> | undefined): boolean => row?.running === true && row.state === "blocked";

export function byRowOrder(a: DeskRow, b: DeskRow): number {
  if (a.createdAt !== b.createdAt) return a.createdAt - b.createdAt;
  return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
}

const isWindowsPath = (path: string): boolean => /^[A-Za-z]:/.test(path) || path.startsWith("\\\\") || path.startsWith("~\\");

function parts(path: string): string[] {
  return path.split(isWindowsPath(path) ? /[\\/]/ : "/").filter((part) => part !== "");
}

/** A path's last non-empty part, or `/`. */
export function lastPart(path: string): string {
  return parts(path).at(-1) ?? "/";
}

/** The path with a leading home folder written as `~`. */
export function shortenPath(path: string): string {
  return path.replace(/^(?:\/(?:Users|users|home)\/[^/]+|[A-Za-z]:[\\/](?:Users|users)[\\/][^\\/]+)(?=$|[\\/])/, "~");
}

// Where a folder lies: its shortened form without the last part, or `/`.
function parentOf(path: string): string {
  const short = shortenPath(path);
  const windows = isWindowsPath(short);
  const pieces = short.split(windows ? /[\\/]/ : "/");
  while (pieces.at(-1) === "") pieces.pop();
  pieces.pop();
  return pieces.join(windows ? "\\" : "/") || "/";
}

/** One computer of the sidebar's list; this computer has the id "". */
export interface SidebarComputer {
  id: string;
  name: string;
  online: boolean;
  known: boolean;
  connecting: boolean;
  readOnly: boolean;
}

export interface Grouped {
  key: string;
  title: string;
  place: string;
  rows: DeskRow[];
  /** Folder groups: where the new-here button starts. */
  folder?: { host: string; path: string };
}

export interface ListView {
  /** The computer list, filtered. */
  computers: SidebarComputer[];
  rows: DeskRow[];
  known: boolean;
  /** A computer of the list is online or connecting. */
  running: boolean;
  connecting: boolean;
  /** The filter names a computer of the list. */
  filtered: boolean;
}

/** The rows and computers a filter leaves; a filter naming no computer counts as none. */
export function filtered(rows: readonly DeskRow[], computers: readonly SidebarComputer[], host: string | undefined): ListView {
  const only = computers.find((computer) => computer.id === host);
  const shown = only ? [only] : [...computers];
  const hosts = new Set(shown.map((computer) => computer.id));
  return {
    computers: shown,
    rows: rows.filter((row) => hosts.has(row.host ?? "")),
    known: shown.some((computer) => computer.known),
    running: shown.some((computer) => computer.online || computer.connecting),
    connecting: shown.some((computer) => computer.connecting),
    filtered: only !== undefined,
  };
}

/** Whether "by computer" is offered: more than one computer, or already chosen. */
export const offersByComputer = (computers: number, by: ViewRecord["left"]["by"]): boolean => computers > 1 || by === "computer";

export function groupRows(
  list: ListView,
  by: ViewRecord["left"]["by"],
  computerNames: ReadonlyMap<string, string>,
  onlineText: (computer: SidebarComputer) => string,
  stateText: (state: DisplayState) => string,
): Grouped[] {
  const sorted = [...list.rows].sort(byRowOrder);
  if (by === "computer") {
    return list.computers.map((computer) => ({
      key: `host:${computer.id}`,
      title: computer.name,
      place: onlineText(computer),
      rows: sorted.filter((row) => (row.host ?? "") === computer.id),
    }));
  }
  if (by === "state") {
    return DISPLAY_STATES.map((state) => ({
      key: state,
      title: stateText(state),
      place: "",
      rows: sorted.filter((row) => displayState(row) === state),
    })).filter((group) => group.rows.length > 0);
  }
  const groups = new Map<string, Grouped>();
  for (const row of sorted) {
    const host = row.host ?? "";
    const key = `${host}\u0000${row.folder}`;
    let group = groups.get(key);
    if (!group) {
      group = { key, title: lastPart(row.folder), place: "", rows: [], folder: { host, path: row.folder } };
      groups.set(key, group);
    }
    group.rows.push(row);
  }
  const all = [...groups.values()];
  const titles = new Map<string, number>();
  for (const group of all) titles.set(group.title, (titles.get(group.title) ?? 0) + 1);
  for (const group of all) {
    const where = (titles.get(group.title) ?? 0) > 1 ? parentOf(group.folder!.path) : "";
    group.place = [computerNames.get(group.folder!.host) ?? "", where].filter((part) => part !== "").join(" · ");
  }
  return all;
}

/** The collapsed groups a sidebar starts with: the ended terminals. */
export const startCollapsed = (): ReadonlySet<string> => new Set(["ended"]);

export type Tone = "ok" | "wait" | "bad" | "off";

/** This computer's phone line: the dot's tone, the text key and an error for the tooltip. */
export function phoneLine(status: ComputerStatus | "old" | undefined, configured: boolean): { tone: Tone; key: string; why?: string } {
  if (status === "old") return { tone: "bad", key: "oldService" };
  const setUp = status ? status.relay.configured : configured;
  if (!setUp) return { tone: "off", key: "notSetUp" };
  if (!status) return { tone: "off", key: "off" };
  if (status.relay.removed) return { tone: "bad", key: "removed" };
  if (status.relay.connected) return { tone: "ok", key: "connected" };
  if (status.relay.error === "") return { tone: "wait", key: "connecting" };
  return { tone: "bad", key: "notConnected", why: status.relay.error };
}

/** The name a rename sends: none for an empty name or the current one. */
export function renameTo(current: string, typed: string): string | undefined {
  const name = typed.trim();
  return name === "" || name === current ? undefined : name;
}

interface HereLike {
  list: readonly DeskRow[];
  known: boolean;
  running: boolean;
  client: { readOnly: boolean } | undefined;
}
interface MachineLike {
  id: string;
  name: string;
  list: readonly DeskRow[];
  known: boolean;
  client: { readOnly: boolean } | undefined;
  why: string | undefined;
}

/** This computer first, then every other computer in the store's order. */
export function sidebarComputers(here: HereLike, machines: readonly MachineLike[], thisName: string): SidebarComputer[] {
  return [
    { id: "", name: thisName, online: here.client !== undefined, known: here.known, connecting: here.running && here.client === undefined, readOnly: false },
    ...machines.map((entry) => ({
      id: entry.id,
      name: entry.name,
      online: entry.client !== undefined,
      known: entry.known,
      connecting: entry.client === undefined && entry.why === undefined,
      readOnly: entry.client?.readOnly ?? false,
    })),
  ];
}

/** This computer's rows, then each other computer's, each carrying its computer. */
export function mergedRows(here: HereLike, machines: readonly MachineLike[]): DeskRow[] {
  return [...here.list, ...machines.flatMap((entry) => entry.list.map((row) => ({ ...row, host: entry.id })))];
}

const URGENCY: readonly DisplayState[] = ["error", "blocked", "done", "working", "idle", "ended"];

/** The dot of a tab: its most urgent terminal's, an error ahead of one asking. */
export function mostUrgent(rows: readonly Pick<DeskRow, "running" | "dead" | "state">[]): DisplayState | undefined {
  const states = new Set(rows.map(dotState));
  return URGENCY.find((state) => states.has(state));
}
