// What a draft becomes when it is sent: the agents' commands, the shell
// form of attached paths, the settings commands the controls own, and how
// the computer's answer to `say` turns into a result and a notice.
import { connectionEndTexts } from "../core/ends.js";
import type { TextKey } from "../texts/texts.js";

export interface AttachedFile {
  name: string;
  /** Where the computer stored it. */
  path: string;
  seq: number;
}

/** A text key and its values, or an error's own text. */
export type Said = { key: TextKey; values?: Readonly<Record<string, string>> } | { message: string };

/** A notice of the composer and its buttons. */
export type Notice = Said & {
  seeTerminal?: boolean;
  /** The pending message the dismiss button drops ("not taken"). */
  drops?: string;
};

export type CommandKey = "new" | "compact" | "model" | "review" | "status" | "context" | "usage" | "undo" | "login";

export interface AgentCommand {
  key: CommandKey;
  text: string;
  clearing?: true;
  onScreen?: true;
}

// Each agent's commands: what the slash menu offers, and what the controls type for their buttons.
const commands: Readonly<Record<string, readonly AgentCommand[]>> = {
  codex: [
    { key: "new", text: "/new", clearing: true },
    { key: "compact", text: "/compact" },
    { key: "model", text: "/model" },
    { key: "review", text: "/review" },
    { key: "status", text: "/status", onScreen: true },
    { key: "login", text: "/login" },
  ],
  claude: [
    { key: "new", text: "/clear", clearing: true },
    { key: "compact", text: "/compact" },
    { key: "model", text: "/model" },
    { key: "review", text: "/review" },
    { key: "status", text: "/status", onScreen: true },
    { key: "context", text: "/context", onScreen: true },
    { key: "usage", text: "/usage", onScreen: true },
    { key: "login", text: "/login" },
  ],
  opencode: [
    { key: "new", text: "/new", clearing: true },
    { key: "compact", text: "/compact" },
    { key: "model", text: "/models", onScreen: true },
    { key: "undo", text: "/undo" },
    { key: "status", text: "/status", onScreen: true },
    { key: "login", text: "/login" },
  ],
};

export const commandLabels: Readonly<Record<CommandKey, TextKey>> = {
  new: "cmdNew",
  compact: "cmdCompact",
  model: "cmdModel",
  review: "cmdReview",
  status: "cmdStatus",
  context: "controlsContext",
  usage: "controlsUsage",
  undo: "cmdUndo",
  login: "login.again",
};

export const agentCommands = (agent: string): readonly AgentCommand[] => commands[agent] ?? [];

/** The commands the slash menu offers for a draft: it begins with "/", on one line without blanks. */
export function slashMenu(agent: string, draft: string): readonly AgentCommand[] {
  if (!draft.startsWith("/") || /\s/.test(draft)) return [];
  return agentCommands(agent).filter((command) => command.text.startsWith(draft));
}

export const isSlashText = (draft: string): boolean => /^\/[\w:.-]+(\s|$)/.test(draft);

const SETTINGS = /^\/(model|models|effort|compact|permission|permissions|approval|approvals)(\s|$)/i;

export const isSettingsCommand = (draft: string): boolean => SETTINGS.test(draft.trim());

/** A settings command the controls must make: all but the model commands and `/compact`. */
export const controlsOnly = (text: string): boolean => isSettingsCommand(text) && !/^\/(model|models|compact)(\s|$)/i.test(text.trim());

/** The agent's command the draft is, if any: exact, a clearing one with more, or `/compact` with a one-line instruction. */
export function commandOf(agent: string, draft: string): AgentCommand | undefined {
  const text = draft.trim();
  return agentCommands(agent).find(
    (command) =>
      command.text === text ||
      (command.clearing === true && text.startsWith(`${command.text} `)) ||
      (command.key === "compact" && text.startsWith(`${command.text} `) && !text.includes("\n")),
  );
}

/** A word the shell reads as it is, else in single quotes with each `'` as `'\''`. */
export function shellQuote(word: string): string {
  return /^[A-Za-z0-9/._\-+,:@%~]*$/.test(word) ? word : `'${word.replaceAll("'", "'\\''")}'`;
}

/** The attached files' paths before the draft, joined by blanks and trimmed. */
export const messageText = (draft: string, files: readonly AttachedFile[]): string => [...files.map((file) => shellQuote(file.path)), draft].join(" ").trim();

/** The draft and files a failed message puts back before what the composer holds now. */
export function putBack(
  now: { draft: string; files: readonly AttachedFile[] },
  back: { draft: string; files: readonly AttachedFile[] },
): { draft: string; files: AttachedFile[] } {
  const draft = now.draft.trim() === "" ? back.draft : `${back.draft}\n${now.draft}`;
  return { draft, files: [...back.files, ...now.files] };
}

/** What `say` gave: its reason word ("" when sent), a request error, or no client at all. */
export type SayAnswer = { why: string } | { error: string } | "no-client";

export interface SayOutcome {
  result: "sent" | "unsure" | "held";
  /** The notice; for a lost connection only for an answer or a command. */
  notice?: Notice;
  /** The request failed with a lost-connection text. */
  lost: boolean;
}

const heldReasons: Readonly<Record<string, Notice>> = {
  draft: { key: "chatHeldDraft", seeTerminal: true },
  asks: { key: "chatHeldAsks" },
  updating: { key: "chatHeldUpdating" },
  "no-agent": { key: "chatNoAgent" },
};

export function sayOutcome(answer: SayAnswer, agentWord: string): SayOutcome {
  const checkDelivery: Notice = { key: "chatCheckDelivery", seeTerminal: true };
  if (answer === "no-client") return { result: "held", notice: { key: "lost" }, lost: false };
  if ("error" in answer) {
    if (connectionEndTexts.has(answer.error)) return { result: "unsure", notice: checkDelivery, lost: true };
    return { result: "held", notice: { key: "chatNotSent", values: { reason: answer.error } }, lost: false };
  }
  const why = answer.why;
  if (why === "") return { result: "sent", lost: false };
  if (why === "unsure") return { result: "unsure", notice: checkDelivery, lost: false };
  if (why === "stuck") return { result: "held", notice: { key: "chatHeldStuck", values: { agent: agentWord } }, lost: false };
  return { result: "held", notice: heldReasons[why] ?? { key: "chatNotSent", values: { reason: why } }, lost: false };
}
