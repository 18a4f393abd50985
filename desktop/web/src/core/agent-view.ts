// What both pages need to know about an agent's state: how full its context
// is, how to label a model choice, which controls a terminal's view may offer,
// whether a change the person asked for has taken effect, and how a
// conversation's rows group. All of it pure.

import type { AgentSettings, ChatRow, Choice, ModelInfo, TermRow } from "./records.js";

/** What these functions read of a conversation view's state. */
export interface ChatView {
  /** No first page yet. */
  waiting: boolean;
  why: string;
  agent: string;
  asks: string;
  about: string;
  choices: readonly Choice[];
  settings?: AgentSettings | undefined;
  turn?: { on: boolean } | undefined;
}

export type ControlState = "offline" | "readOnly" | "gone" | "chatLoading" | "controlsAnswer" | "controlsBusy";

export interface ContextLabel {
  percent?: number;
  text: string;
}

/** A settings change the person asked for, noted when it was asked. */
export interface PendingChange {
  action: string;
  /** The settings at that moment. */
  previous?: AgentSettings | undefined;
  models?: readonly ModelInfo[];
  model?: string;
  effort?: string;
  choice?: Choice;
}

/** The files a user turn changed, after the turn. */
export interface ChangesRow {
  kind: "changes";
  id: string;
  files: string[];
  /** The conversation's last turn. */
  latest: boolean;
}

/** A row, a run of shell commands, or a turn's changes. */
export type ChatEntry = ChatRow | ChatRow[] | ChangesRow;

export function usedPercent(settings: AgentSettings | undefined): number | undefined {
  if (!settings) return undefined;
  if (settings.contextPercent !== undefined) return settings.contextPercent;
  const { contextUsed: used, contextLimit: limit } = settings;
  if (used === undefined || limit === undefined || limit === 0 || used > limit) return undefined;
  return Math.round((100 * used) / limit);
}

// One decimal at most, and none when it is 0: 15.2k, 1M.
function tokenCount(n: number): string {
  if (n < 1_000) return String(n);
  const thousands = Math.round(n / 100) / 10;
  if (thousands < 1_000) return `${thousands}k`;
  return `${Math.round(n / 100_000) / 10}M`;
}

export function contextLabel(settings: AgentSettings | undefined): ContextLabel | undefined {
  const percent = usedPercent(settings);
  if (percent !== undefined) return { percent, text: `${percent}%` };
  if (settings?.contextUpdatedAt !== undefined && settings.contextUsed !== undefined) {
    return { text: tokenCount(settings.contextUsed) };
  }
  return undefined;
}

const PICKER_TITLE = /^[ \t]*(?:select|choose)[ \t](?:a |the )?(?:model|effort|reasoning effort)\b/im;

export function isModelMenu(chat: ChatView): boolean {
  return chat.settings?.menu !== undefined || PICKER_TITLE.test(chat.asks) || PICKER_TITLE.test(chat.about);
}

export function isSessionModelMenu(settings: AgentSettings | undefined): boolean {
  return settings?.menuId !== undefined && settings.menu === "claude-model" && settings.sessionOnly === true;
}

/** The reason the terminal's controls are held, first match wins; none when they are free. */
export function controlState(
  row: Pick<TermRow, "running" | "dead" | "kind" | "state"> | undefined,
  chat: ChatView,
  connected: boolean,
  readOnly: boolean,
  busy: boolean,
): ControlState | undefined {
  if (!connected || chat.why === "failed") return "offline";
  if (readOnly) return "readOnly";
  if (!row || !row.running || row.dead) return "gone";
  if (chat.waiting || chat.why === "updating" || chat.why === "no-agent") return "chatLoading";
  const permission = row.kind === "permission" && row.state === "blocked";
  if (permission || (!isModelMenu(chat) && (chat.asks !== "" || row.state === "blocked"))) return "controlsAnswer";
  if (busy || chat.turn?.on === true || row.state === "working") return "controlsBusy";
  return undefined;
}

// The screen writes a check mark, sometimes as an emoji with its selector.
const CHECK_MARKS = /[\u2713\u2714]\uFE0F?/g;

export function normalizeChoice(text: string): string {
  return text.replace(CHECK_MARKS, "").toLowerCase().trim();
}

const CURRENT_MARK = /\s*\(current\)\s*$/i;
const DEFAULT_NAME = /^default(?:\s\(recommended\))?$/i;
const DEFAULT_MODEL = /^(?:Use the default model \(currently )?(?:Claude )?((?:Opus|Fable|Sonnet|Haiku) \d+(?:\.\d+)*)/;
const LONGEST_DETAIL = 48;

/** The short label of a model choice; `defaultWord` is the caller's word for the default choice. */
export function modelLabel(label: string, defaultWord: string): string {
  const [first = "", second] = label.replace(CHECK_MARKS, "").split(/\r?\n/);
  const name = first.replace(CURRENT_MARK, "").trim();
  const detail = second?.trim() ?? "";
  if (DEFAULT_NAME.test(name)) {
    const model = DEFAULT_MODEL.exec(detail)?.[1];
    return model ? `${defaultWord} · ${model}` : defaultWord;
  }
  const head = (detail.split(" · ")[0] ?? "").trim();
  const lead = `${name} `.toLowerCase();
  const versioned = head.toLowerCase().startsWith(lead) && /\d/.test(head.charAt(lead.length));
  return versioned && [...head].length <= LONGEST_DETAIL ? head : name;
}

// Exactly one match or nothing: two alike make the wanted one unclear.
function onlyOne<T>(items: readonly T[], matches: (item: T) => boolean): T | undefined {
  const found = items.filter(matches);
  return found.length === 1 ? found[0] : undefined;
}

/** The one model whose id, else whose name, is the wanted one in any case. */
export function findModel(models: readonly ModelInfo[], wanted: string): ModelInfo | undefined {
  const key = wanted.trim().toLowerCase();
  if (key === "") return undefined;
  if (models.some((model) => model.id.toLowerCase() === key)) {
    return onlyOne(models, (model) => model.id.toLowerCase() === key);
  }
  return onlyOne(models, (model) => model.name.trim().toLowerCase() === key);
}

// The label's name line and its detail before " · ", as a model's name reads.
function choiceNames(label: string): string[] {
  const [name = "", detail] = label.split(/\r?\n/);
  const names = [normalizeChoice(name)];
  if (detail !== undefined) names.push(normalizeChoice(detail.split(" · ")[0] ?? ""));
  return names;
}

/** Whether the change the person asked for shows in the conversation's state. */
export function settingsConfirmed(pending: PendingChange, chat: ChatView): boolean {
  if (chat.waiting || chat.why === "failed") return false;
  const picker = isModelMenu(chat);
  if (pending.action === "open") return picker;
  const current = chat.settings;
  const previous = pending.previous;
  if (!current || current === previous) return false;
  const later = (current.observedAt ?? 0) > (previous?.observedAt ?? 0);
  switch (pending.action) {
    case "codex-settings": {
      const found = findModel(pending.models ?? [], current.model ?? "");
      return (
        chat.agent === "codex" &&
        !picker &&
        current.codexTarget !== undefined &&
        current.codexTarget === previous?.codexTarget &&
        later &&
        found !== undefined &&
        found.id === pending.model &&
        (current.effort ?? "").toLowerCase() === pending.effort
      );
    }
    case "model-cancel":
      return !picker;
    case "apply": {
      const choice = pending.choice;
      if (picker || !choice || current.model === undefined || (previous?.observedAt !== undefined && !later)) {
        return false;
      }
      const model = normalizeChoice(current.model);
      const before = previous?.menuEffort;
      const effortKept = before === undefined || normalizeChoice(before) === normalizeChoice(current.effort ?? "");
      return choiceNames(choice.label).includes(model) && effortKept;
    }
    default: {
      if (!isSessionModelMenu(current) || current.menuId === previous?.menuId) return false;
      if (pending.action === "model-focus") {
        const wanted = pending.choice;
        if (!wanted) return false;
        return chat.choices.some((c) => c.marked && c.n === wanted.n && c.label === wanted.label);
      }
      return current.menuEffort !== undefined && current.menuEffort !== previous?.menuEffort;
    }
  }
}

function isShellRow(row: ChatRow): boolean {
  return row.kind === "tool" && row.state === "ok" && row.title.startsWith("$ ") && row.files.length === 0;
}

// Runs of two or more shell rows as one list; a lone one stays a row.
function groupShellRuns(rows: readonly ChatRow[]): Array<ChatRow | ChatRow[]> {
  const out: Array<ChatRow | ChatRow[]> = [];
  let run: ChatRow[] = [];
  const endRun = (): void => {
    if (run.length === 1) out.push(...run);
    else if (run.length > 1) out.push(run);
    run = [];
  };
  for (const row of rows) {
    if (isShellRow(row)) {
      run.push(row);
      continue;
    }
    endRun();
    out.push(row);
  }
  endRun();
  return out;
}

/** The rows with shell-command runs grouped, and after each user turn the files it changed. */
export function groupChanges(rows: readonly ChatRow[]): ChatEntry[] {
  const out: ChatEntry[] = [];
  // The current turn's user row id: none before the first user row, nor after a cut one.
  let turn: string | undefined;
  let files = new Set<string>();
  const closeTurn = (latest: boolean): void => {
    if (turn !== undefined && files.size > 0) out.push({ kind: "changes", id: turn, files: [...files], latest });
    files = new Set();
  };
  for (const entry of groupShellRuns(rows)) {
    if (!Array.isArray(entry)) {
      if (entry.kind === "user") {
        closeTurn(false);
        turn = entry.cut ? undefined : entry.id;
      } else if (entry.kind === "tool" && entry.state === "ok" && turn !== undefined) {
        for (const file of entry.files) if (file.trim() !== "") files.add(file);
      }
    }
    out.push(entry);
  }
  closeTurn(true);
  return out;
}

const productNames: Readonly<Record<string, string>> = { claude: "Claude Code", codex: "Codex", opencode: "OpenCode" };

/** The product name of an agent the pages drive, or nothing for another program. */
export const productName = (agent: string): string | undefined => (Object.hasOwn(productNames, agent) ? productNames[agent] : undefined);
