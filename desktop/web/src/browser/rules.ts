// The browser client's small rules: the list filed by state, the device
// name sent when pairing, and the pairing code carried in the address.
import type { TermRow } from "../core/records.js";

export type Section = "blocked" | "done" | "working" | "idle" | "exited";
export const sections: readonly Section[] = ["blocked", "done", "working", "idle", "exited"];

/** Running rows under their state (others under idle), stopped ones under exited; empty sections left out. */
export function fileRows(rows: readonly TermRow[]): { section: Section; rows: TermRow[] }[] {
  const sectionOf = (row: TermRow): Section => {
    if (!row.running) return "exited";
    return (sections as readonly string[]).includes(row.state) && row.state !== "exited" ? (row.state as Section) : "idle";
  };
  return sections.map((section) => ({ section, rows: rows.filter((row) => sectionOf(row) === section) })).filter((s) => s.rows.length > 0);
}

const platforms: [string, string][] = [
  ["iPhone", "iPhone"],
  ["iPad", "iPad"],
  ["Android", "Android"],
  ["Mac", "Mac"],
];
const browsers: [string, string][] = [
  ["Edg/", "Edge"],
  ["Chrome/", "Chrome"],
  ["Firefox/", "Firefox"],
  ["Safari/", "Safari"],
];

/** "iPhone · Safari" and the like, from the user-agent text. */
export function deviceName(userAgent: string): string {
  const platform = platforms.find(([word]) => userAgent.includes(word))?.[1] ?? "Browser";
  const browser = browsers.find(([word]) => userAgent.includes(word))?.[1] ?? "Web";
  return `${platform} · ${browser}`;
}

/** The pairing code of an address fragment ("#…", URL-encoded), or nothing. */
export function fragmentCode(hash: string): string | undefined {
  let text: string;
  try {
    text = decodeURIComponent(hash.replace(/^#/, ""));
  } catch {
    return undefined;
  }
  return text.startsWith("corvanel://pair?") ? text : undefined;
}
