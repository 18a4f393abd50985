// What the conversation list shows, worked out from its state: the files a
// user message attached, the lines of a diff, the turn indicator's words and
// time, and which notice stands in for an empty list.
import { productName } from "../core/agent-view.js";
import type { TermRow } from "../core/records.js";
import type { ConversationState } from "./conversation-state.js";
import { loopbackHosts } from "./preview-address.js";

// An uploaded file's path: under an uploads/ folder, named by 9 or more hex
// digits, a hyphen and the file's own name; quoted by the one single-quote
// rule or bare.
const UPLOAD = /(?<=^|\s)(?:'((?:[^']|'\\'')*\/?uploads\/[0-9a-f]{9,}-(?:[^'/]|'\\'')+)'|((?:\S*\/)?uploads\/[0-9a-f]{9,}-[^\s/]+))(?=\s|$)/g;

/** The names of the files a user message attached, and the rest of its text. */
export function attachments(text: string): { names: string[]; rest: string } {
  const names: string[] = [];
  const rest = text.replace(UPLOAD, (_, quoted: string | undefined, bare: string | undefined) => {
    const path = quoted !== undefined ? quoted.replaceAll("'\\''", "'") : bare!;
    const file = path.slice(path.lastIndexOf("/") + 1);
    names.push(file.slice(file.indexOf("-") + 1));
    return "";
  });
  return { names, rest: names.length === 0 ? text : rest.replace(/[ \t]{2,}/g, " ").trim() };
}

export type DiffMark = "added" | "removed" | "same";

const HUNK = /^@@ -\d+(?:,\d+)? \+\d+(?:,\d+)? @@/;

/** A tool's text as diff lines, when it holds a hunk header; else nothing. */
export function diffLines(text: string): Array<{ mark: DiffMark; line: string }> | undefined {
  const lines = text.split("\n");
  if (!lines.some((line) => HUNK.test(line))) return undefined;
  return lines
    .filter((line) => !HUNK.test(line))
    .map((line) => {
      const first = line[0];
      if (first === "+") return { mark: "added", line: line.slice(1) };
      if (first === "-") return { mark: "removed", line: line.slice(1) };
      return { mark: "same", line: first === " " ? line.slice(1) : line };
    });
}

export const SPINNER = ["·", "✢", "✶", "✻", "✽", "✻", "✶", "✢"] as const;
export const SPINNER_MS = 140;
export const CLOCK_MS = 500;

/** Elapsed time as the turn indicator writes it: 9s, 1m 05s, 2h 03m. */
export function elapsedText(ms: number): string {
  const secs = Math.max(0, Math.floor(ms / 1000));
  const two = (n: number): string => String(n).padStart(2, "0");
  if (secs < 60) return `${secs}s`;
  if (secs < 3600) return `${Math.floor(secs / 60)}m ${two(secs % 60)}s`;
  return `${Math.floor(secs / 3600)}h ${two(Math.floor(secs / 60) % 60)}m`;
}

export type Words = (key: "chatWorking" | "chatAwaiting") => string;

/**
 * The indicator's line while a turn is on or a sent message is awaited
 * (`sentAt`), or nothing.
 */
export function turnLine(state: Pick<ConversationState, "turn">, sentAt: number | undefined, now: number, words: Words): string | undefined {
  const turn = state.turn?.on ? state.turn : undefined;
  if (!turn && sentAt === undefined) return undefined;
  const verb = turn ? (turn.verb === "" || turn.verb === "Working" ? words("chatWorking") : `${turn.verb}…`) : words("chatAwaiting");
  const since = turn ? turn.since : sentAt!;
  const tokens = turn && turn.tokens !== "" ? ` · ${turn.tokens} tokens` : "";
  return `${verb} (${elapsedText(now - since)}${tokens})`;
}

/** How long the desk says an agent is starting before it says it has no chat. */
export const STARTING_MS = 120_000;

export type Notice =
  { key: "chatStarting"; name: string } | { key: "chatNotYet" | "chatUpdating" | "chatFailed" | "chatLoading" } | { key: "chatNoAgent"; seeTerminal: true };

/**
 * The one notice of an empty list, first match wins; `firstSeen` is when the
 * desk first saw the terminal's agent running without a chat.
 */
export function emptyNotice(
  state: ConversationState,
  row: Pick<TermRow, "agent" | "chat" | "running"> | undefined,
  firstSeen: number | undefined,
  now: number,
): Notice | undefined {
  if (state.items.length > 0) return undefined;
  const name = row ? productName(row.agent) : undefined;
  const agentRuns = row !== undefined && row.running && name !== undefined;
  const noChat = agentRuns && row.chat === "";
  const early = state.waiting || state.why === "no-agent" || state.why === "not-yet";
  if (noChat && early && firstSeen !== undefined && now - firstSeen < STARTING_MS) return { key: "chatStarting", name: name! };
  if (state.why === "not-yet") return { key: "chatNotYet" };
  if (state.why === "no-agent" || noChat) return { key: "chatNoAgent", seeTerminal: true };
  if (state.why === "updating") return { key: "chatUpdating" };
  if (state.why === "failed") return { key: "chatFailed" };
  if (state.waiting) return { key: "chatLoading" };
  return undefined;
}

/** Where a link of the agent's text opens: nowhere unless http or https. */
export function linkPlace(href: string): "preview" | "browser" | undefined {
  let url: URL;
  try {
    url = new URL(href);
  } catch {
    return undefined;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return undefined;
  return loopbackHosts.has(url.hostname) ? "preview" : "browser";
}

/** Highlighting is left out for very long texts and lines. */
export const highlightable = (text: string): boolean => text.length <= 120_000 && text.split("\n").every((line) => line.length <= 5_000);

/** A terminal offers its conversation when it has a chat, or runs an agent the pages drive. */
export const chatOffered = (row: Pick<TermRow, "agent" | "chat" | "running"> | undefined): boolean =>
  row !== undefined && (row.chat !== "" || (row.running && productName(row.agent) !== undefined));

/**
 * Whether the sign-in notice stands for the last item, a login note the
 * person has not acted on (`acted` holds the notes they have), and whether
 * that note is hidden: while the notice shows and once acted on.
 */
export function loginNotice(
  state: Pick<ConversationState, "items" | "asks" | "choices">,
  at: { pending: number; agent: string; readOnly: boolean; acted: ReadonlySet<string> },
): { show: boolean; hideLast: boolean } {
  const last = state.items.at(-1);
  if (!last || last.kind !== "note" || last.code !== "login") return { show: false, hideLast: false };
  if (at.acted.has(last.id)) return { show: false, hideLast: true };
  const show = at.pending === 0 && state.asks === "" && state.choices.length === 0 && productName(at.agent) !== undefined && !at.readOnly;
  return { show, hideLast: show };
}
