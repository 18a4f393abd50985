// Forking a conversation or handing it to another agent, as pure rules:
// when the sheet may act, the excerpt a hand-off starts from, and the
// draft written into the new terminal's saved message store.
import { productName } from "../core/agent-view.js";
import type { ChatRow, TermRow } from "../core/records.js";
import { attachments } from "../model/conversation-view.js";
import type { ConversationState } from "../model/conversation-state.js";

/** A hand-off's part of one message: at most this many code points. */
export const EXCERPT_CODE_POINTS = 2400;

/** The agent and folder the sheet noted when it opened. */
export interface Noted {
  chat: string;
  cwd: string;
}

export interface ReadyFacts {
  hasClient: boolean;
  readOnly: boolean;
  row: Pick<TermRow, "running" | "dead" | "cwd" | "chat" | "state"> | undefined;
  noted: Noted;
  conversation: Pick<ConversationState, "waiting" | "agent" | "turn" | "asks">;
}

export function transferReady({ hasClient, readOnly, row, noted, conversation }: ReadyFacts): boolean {
  if (!hasClient || readOnly || !row || !row.running || row.dead) return false;
  if (row.cwd !== noted.cwd || row.chat !== noted.chat) return false;
  if (conversation.waiting || conversation.agent !== noted.chat || conversation.turn?.on === true || conversation.asks !== "") return false;
  return row.state !== "working" && row.state !== "blocked";
}

// An item that says nothing a new agent could use: a note's code, a blank, a slash command, uploaded files.
const contributes = (item: ChatRow): boolean =>
  (item.kind === "user" || item.kind === "agent") &&
  item.code === "" &&
  item.text.trim() !== "" &&
  !item.text.trimStart().startsWith("/") &&
  attachments(item.text).names.length === 0;

/** The last user item a fork starts from or a hand-off quotes; none when there is none. */
export function lastUser(items: readonly ChatRow[]): ChatRow | undefined {
  return items.filter((item) => contributes(item) && item.kind === "user").at(-1);
}

function cut(item: ChatRow): string {
  const points = [...item.text.trim()];
  const over = points.length > EXCERPT_CODE_POINTS;
  const kept = over ? points.slice(0, EXCERPT_CODE_POINTS).join("") : points.join("");
  return over || item.cut ? `${kept}…` : kept;
}

/**
 * The hand-off's draft: the last user message under `userWord`, and when
 * the agent answered it last, that answer under the agent's product name.
 */
export function excerpt(items: readonly ChatRow[], agent: string, userWord: string): string {
  const kept = items.filter(contributes);
  const user = lastUser(kept);
  if (!user) return "";
  const parts = [`${userWord}\n${cut(user)}`];
  const last = kept.at(-1);
  if (last && last.kind === "agent") parts.push(`${productName(agent) ?? agent}\n${cut(last)}`);
  return parts.join("\n\n");
}

/** The agents a hand-off may go to: installed, with a product name, not the conversation's own. */
export const handOffTargets = (installed: readonly string[], own: string): string[] =>
  installed.filter((agent) => productName(agent) !== undefined && agent !== own);

/** Sets the draft in a terminal's saved message store, keeping what else it holds. */
export function writeDraft(storage: Pick<Storage, "getItem" | "setItem">, term: string, draft: string): void {
  const key = `corvanel.chat.${term}`;
  let saved: Record<string, unknown> = {};
  try {
    const value: unknown = JSON.parse(storage.getItem(key) ?? "null");
    if (value !== null && typeof value === "object" && !Array.isArray(value)) saved = value as Record<string, unknown>;
  } catch {
    saved = {};
  }
  const list = (name: string): unknown[] => (Array.isArray(saved[name]) ? (saved[name] as unknown[]) : []);
  storage.setItem(key, JSON.stringify({ ...saved, draft, files: list("files"), pending: list("pending"), staged: list("staged") }));
}
