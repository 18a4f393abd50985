// What an agent's waiting prompt shows and what a press on it does, as pure
// functions: the card's kind, the told prompt, the dwell before a press
// counts, the staged Allow, and the texts of a failed answer.
import type { Asks } from "../core/client.js";
import type { Choice } from "../core/records.js";
import { errorText } from "../core/error-text.js";

/** What of a terminal row the prompt rules read. */
export interface PromptRow {
  running: boolean;
  dead: boolean;
  state: string;
  kind: string;
  answerable: boolean;
  updatedAt: number;
  message: string;
}

/** What of the conversation the choices card reads. */
export interface PromptConversation {
  asks: boolean;
  about: string;
  choices: readonly Choice[];
  more: boolean;
  /** The agent's settings flag an approval prompt on screen. */
  approvalPrompt: boolean;
}

export type CardKind = "permission" | "look" | "choices";

/** The choices as one comparable text: numbers, labels and marks. */
export const choicesKey = (choices: readonly Choice[]): string => JSON.stringify(choices.map((c) => [c.n, c.label, c.marked]));

export const isPermission = (row: PromptRow): boolean => row.running && !row.dead && row.state === "blocked" && row.kind === "permission";

/**
 * The card a pane shows, first match wins. `heldChoices` is the choices key
 * the conversation carried while a permission or look card was up for this
 * question: the same unchanged list is that question again, not a new one.
 */
export function cardKind(
  row: PromptRow | undefined,
  conversation: PromptConversation | undefined,
  readOnly: boolean,
  heldChoices: string | undefined,
): CardKind | undefined {
  if (readOnly) return undefined;
  if (row && isPermission(row)) return row.answerable ? "permission" : "look";
  if (conversation?.asks && !conversation.approvalPrompt && choicesKey(conversation.choices) !== heldChoices) return "choices";
  return undefined;
}

/** The told prompt: `asks` counts only for the row's current `updatedAt`. */
export interface Told {
  /** `asks` answered for this prompt. */
  known: boolean;
  about: string;
  all: boolean;
  mark: string;
}

export const NOT_TOLD: Told = { known: false, about: "", all: false, mark: "" };

export function toldFor(answer: Asks | undefined, updatedAt: number): Told {
  if (!answer || answer.asked !== updatedAt) return NOT_TOLD;
  return { known: true, about: answer.about.trim(), all: answer.all && answer.mark !== "", mark: answer.mark };
}

/** The one line a prompt's text shows as: lines trimmed, empty ones dropped, joined by " · ". */
export const summaryLine = (text: string): string =>
  text
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line !== "")
    .join(" · ");

export const DWELL_MS = 600;

/** A prompt as the person saw it: its terminal, the row's `updatedAt` and the told mark. */
export const identityOf = (term: string, updatedAt: number, mark: string): string => JSON.stringify([term, updatedAt, mark]);

/**
 * When the shown prompt was last noted on screen with the window focused.
 * A press counts once the same identity has been noted for 600 ms; an
 * unfocused window counts nothing.
 */
export class Dwell {
  #identity: string | undefined;
  #since = 0;

  /** Notes the identity anew (a new prompt, a focus change, the card moving, a step taken). */
  note(identity: string, focused: boolean, now: number): void {
    this.#identity = focused ? identity : undefined;
    this.#since = now;
  }

  /** Notes it only when it differs from the one noted. */
  see(identity: string, focused: boolean, now: number): void {
    if (identity !== this.#identity || !focused) this.note(identity, focused, now);
  }

  counts(identity: string, now: number): boolean {
    return this.#identity === identity && now - this.#since >= DWELL_MS;
  }
}

/** How much of the prompt the person has seen. */
export type Seen = "whole" | "part" | "line";

export interface TextBox {
  open: boolean;
  scrollTop: number;
  scrollHeight: number;
  clientHeight: number;
  /** The closed one-line summary shows in full. */
  summaryFits: boolean;
}

export function seenOf(box: TextBox): Seen {
  if (box.open) return box.scrollHeight - box.scrollTop - box.clientHeight <= 4 ? "whole" : "part";
  return box.summaryFits ? "whole" : "line";
}

export type AllowStep = "nothing" | "terminal" | "answer" | "scroll" | "open";

/**
 * What one Allow press does. A look card has no told prompt (the computer
 * cannot answer it), so a counted press there goes to the terminal.
 */
export function allowStep(kind: CardKind | undefined, counts: boolean, told: Told | undefined, seen: Seen): AllowStep {
  if (!counts || (kind !== "permission" && kind !== "look")) return "nothing";
  if (kind === "look") return "terminal";
  if (!told?.known) return "nothing";
  if (!told.all) return "terminal";
  return seen === "whole" ? "answer" : seen === "part" ? "scroll" : "open";
}

/** How far a read-on step scrolls the full text. */
export const scrollStep = (height: number): number => Math.max(20, height - 36);

/** The hint under the full text. */
export function readHint(all: boolean, atEnd: boolean): "readOn" | "readFirst" | "readThere" {
  if (!all) return "readThere";
  return atEnd ? "readFirst" : "readOn";
}

/** The line a failed answer or choice shows: a changed prompt in the person's words, else the message. */
export function answerError(error: unknown, changed: string): string {
  const message = errorText(error);
  return message.includes("no longer asking") ? changed : message;
}

/** A choice that stands for the person's own words. */
export function isOwnWords(label: string): boolean {
  return /^(?:\[.\] )?Type something(?: else)?\.?$/.test(label) || /^(?:None of the above|Tell Claude what to change)(?:\n|$)/.test(label);
}
