// Sent messages until the conversation shows them: their ids, how they are
// matched to the agent's user items, how long they have been waited for and
// when the agent counts as not having taken one.
import type { ChatRow } from "../core/records.js";
import type { AttachedFile } from "./rules.js";

export interface Pending {
  id: string;
  text: string;
  /** When sent, last resent or confirmed. */
  at: number;
  /** The computer confirmed it was typed into the agent. */
  typed: boolean;
  unsure: boolean;
  /** User items that already matched its text when it was sent. */
  seen: string[];
  /** The last conversation item when it was sent. */
  after: string;
  /** Sent while the agent was working. */
  queued: boolean;
  /** What a failure puts back; `queue` when it went into the message queue. */
  from: { draft: string; files: AttachedFile[]; queue?: boolean };
}

let counter = 0;

/** "p", the time, a page-wide counter and 8 random base-36 characters. */
export function pendingId(now: number): string {
  const random = Array.from(crypto.getRandomValues(new Uint8Array(8)), (byte) => (byte % 36).toString(36)).join("");
  counter += 1;
  return `p${now}-${counter}-${random}`;
}

const IMAGE_MARKER = /\[Image #\d+\] ?/g;

const plain = (text: string): string => text.slice(0, 3000).replace(/\s+/g, " ").slice(0, 2000);

// Both texts with the upload paths (as sent and bare) and the image markers blanked out.
function withoutUploads(text: string, paths: readonly string[]): string {
  let out = text.replace(IMAGE_MARKER, "");
  for (const path of paths) out = out.replaceAll(path, "");
  return plain(out).trim();
}

/** Whether a user item's text is the sent message. */
export function textsMatch(sent: Pending, item: string): boolean {
  if (plain(sent.text) === plain(item)) return true;
  const uploads = sent.from.files.map((file) => file.path);
  if (uploads.length > 0 && /\[Image #\d+\]/.test(item)) {
    const quoted = uploads.flatMap((path) => [`'${path.replaceAll("'", "'\\''")}'`, path]);
    if (withoutUploads(sent.text, quoted) === withoutUploads(item, quoted)) return true;
  }
  return item.trimEnd().endsWith(`\n${sent.text.trim()}`);
}

/** The user items after `after` (all of them when that item is gone). */
function userItemsAfter(items: readonly ChatRow[], after: string): ChatRow[] {
  const at = after === "" ? -1 : items.findIndex((item) => item.id === after);
  return items.slice(at + 1).filter((item) => item.kind === "user");
}

/** The user items a message sent now would already match. */
export const seenNow = (items: readonly ChatRow[], sent: Pending): string[] =>
  items.filter((item) => item.kind === "user" && textsMatch(sent, item.text)).map((item) => item.id);

export interface Matched {
  pending: Pending[];
  /** The latest `at` of the matched messages. */
  took: number;
}

/** Claims one new user item per pending message; the others learn what was claimed. Nothing when none matched. */
export function matchPending(pending: readonly Pending[], items: readonly ChatRow[]): Matched | undefined {
  const claimed = new Set<string>();
  let took = 0;
  const left: Pending[] = [];
  for (const message of pending) {
    const match = userItemsAfter(items, message.after).find(
      (item) => !message.seen.includes(item.id) && !claimed.has(item.id) && textsMatch(message, item.text),
    );
    if (match) {
      claimed.add(match.id);
      took = Math.max(took, message.at);
    } else {
      left.push(message);
    }
  }
  if (claimed.size === 0) return undefined;
  const more = [...claimed];
  return { pending: left.map((message) => ({ ...message, seen: [...new Set([...message.seen, ...more])] })), took };
}

/** What the conversation tells the waiting rules. */
export interface TurnFacts {
  turnOn: boolean;
  /** When the turn began (while on). */
  turnSince?: number;
  /** When the last turn ended. */
  turnEnded?: number;
  /** The conversation has reported turns at all. */
  hasTurnRecord: boolean;
  lastIsUser: boolean;
  canChat: boolean;
  promptOpen: boolean;
}

const sure = (message: Pending): boolean => message.typed && !message.unsure;

/** When the last message the agent surely has was sent or confirmed. */
export const lastSureAt = (pending: readonly Pending[]): number | undefined => pending.filter(sure).at(-1)?.at;

/** Where the turn indicator counts from, when something is awaited. */
export function awaitedSince(
  facts: Pick<TurnFacts, "turnOn" | "turnSince" | "lastIsUser">,
  pending: readonly Pending[],
  took: number | undefined,
  now: number,
): number | undefined {
  if (facts.turnOn) return facts.turnSince;
  const last = lastSureAt(pending);
  if (last !== undefined) return last;
  if (facts.lastIsUser && took !== undefined && now - took < 90_000) return took;
  return undefined;
}

/** The message the agent has not taken, if one waited too long. */
export function notTaken(facts: TurnFacts, pending: readonly Pending[], now: number): Pending | undefined {
  if (facts.turnOn || !facts.canChat || facts.promptOpen) return undefined;
  const limit = facts.hasTurnRecord ? 25_000 : 8_000;
  return pending.find((message) => sure(message) && now - Math.max(message.at, facts.turnEnded ?? 0) > limit);
}

export type PendingLabel =
  { kind: "unsure" } | { kind: "queued" } | { kind: "none" } | { kind: "sending"; elapsed?: number } | { kind: "slow"; elapsed: number };

export function pendingLabel(message: Pending, turnOn: boolean, now: number): PendingLabel {
  if (message.unsure) return { kind: "unsure" };
  if (message.typed) return message.queued && turnOn ? { kind: "queued" } : { kind: "none" };
  const elapsed = now - message.at;
  if (elapsed < 3_000) return { kind: "sending" };
  if (elapsed < 10_000) return { kind: "sending", elapsed };
  return { kind: "slow", elapsed };
}
