// The computer's answers and events read into records of fixed fields, so
// that the page's views never meet a missing or mistyped field. A text field
// is empty when absent, a number 0, a flag true only for true itself; nothing
// here changes what it reads.

import { fields, flag, isRecord, list, number, text, textOrAbsent } from "./values.js";

/** One terminal of the list (the `list` answer and `terms` events). */
export interface TermRow {
  id: string;
  name: string;
  /** The live folder when known, else the start folder. */
  cwd: string;
  /** The start folder. */
  folder: string;
  agent: string;
  state: string;
  message: string;
  running: boolean;
  dead: boolean;
  kind: string;
  /** The pending prompt can be answered from a device. */
  answerable: boolean;
  createdAt: number;
  chat: string;
  updatedAt: number;
}

export type AwakeMode = "off" | "working" | "plugged";

export interface DeviceRow {
  key: string;
  name: string;
  until: number;
  /** Connected at this moment. */
  here: boolean;
}

/** This computer's status (the `local` answer and events). */
export interface ComputerStatus {
  version: string;
  relay: { configured: boolean; connected: boolean; removed: boolean; error: string };
  devices: DeviceRow[];
  awake: AwakeMode;
  holding: boolean;
}

export type ChatRowKind = "user" | "agent" | "tool" | "note";
export type ChatRowState = "running" | "ok" | "failed" | "";

/** One row of a conversation. */
export interface ChatRow {
  id: string;
  kind: ChatRowKind;
  text: string;
  title: string;
  state: ChatRowState;
  files: string[];
  /** The text was shortened. */
  cut: boolean;
  code: string;
}

/** One answer the agent offers. */
export interface Choice {
  n: number;
  label: string;
  marked: boolean;
}

export type ModelMenu = "claude-model" | "model" | "effort";

/**
 * The agent's snapshot. Every field is there only when it holds a usable
 * value, so a view tests presence and never a sentinel.
 */
export interface AgentSettings {
  approvalPrompt?: true;
  model?: string;
  effort?: string;
  permission?: string;
  menuEffort?: string;
  menuId?: string;
  codexTarget?: string;
  contextDisplay?: string;
  costUsd?: number;
  observedAt?: number;
  contextPercent?: number;
  contextUsed?: number;
  contextLimit?: number;
  /** Milliseconds; only beside `contextUsed`. */
  contextUpdatedAt?: number;
  /** Milliseconds; only when `contextUpdatedAt` is not there. */
  contextAt?: number;
  /** A model or effort picker is on screen; the two flags come with it. */
  menu?: ModelMenu;
  sessionOnly?: boolean;
  canAdjustEffort?: boolean;
}

export interface Turn {
  on: boolean;
  secs: number;
  verb: string;
  tokens: string;
}

/** One message of the conversation stream. */
export interface ChatMessage {
  older?: number;
  /** As the computer sent it. */
  history?: unknown;
  reset: boolean;
  agent: string;
  settings?: AgentSettings;
  none?: string;
  why: string;
  items: ChatRow[];
  earlier: boolean;
  doing?: string;
  turn?: Turn;
  asks?: string;
  about: string;
  choices: Choice[];
  more: boolean;
}

/** One model of the `models` answer. */
export interface ModelInfo {
  id: string;
  name: string;
  efforts?: string[];
}

function oneOf<T extends string>(value: unknown, words: readonly T[], otherwise: T): T {
  return words.find((word) => word === value) ?? otherwise;
}

function hasText(value: unknown): value is string {
  return typeof value === "string" && value.trim() !== "";
}

function readTermRow(value: unknown): TermRow {
  const row = fields(value);
  const status = fields(row.status);
  const liveCwd = text(row.liveCwd);
  const dead = flag(row.dead);
  return {
    id: text(row.id),
    name: text(row.name),
    cwd: liveCwd !== "" ? liveCwd : text(row.cwd),
    folder: text(row.cwd),
    agent: text(row.agent),
    state: text(status.state),
    message: text(status.msg),
    running: flag(row.running) && !dead,
    dead,
    kind: text(status.kind),
    answerable: status.keys !== undefined && status.keys !== null,
    createdAt: number(row.createdAt),
    chat: text(row.chat),
    updatedAt: number(status.updatedAt),
  };
}

export function readTermRows(value: unknown): TermRow[] {
  return list(value).map(readTermRow);
}

export function readComputerStatus(value: unknown): ComputerStatus {
  const status = fields(value);
  const relay = fields(status.relay);
  return {
    version: text(status.version),
    relay: {
      configured: flag(relay.configured),
      connected: flag(relay.connected),
      removed: flag(relay.removed),
      error: text(relay.error),
    },
    devices: list(status.devices).map((entry) => {
      const device = fields(entry);
      return { key: text(device.key), name: text(device.name), until: number(device.until), here: flag(device.here) };
    }),
    awake: oneOf(status.awake, ["plugged", "working"], "off"),
    holding: flag(status.holding),
  };
}

export function readChatRow(value: unknown): ChatRow {
  const row = fields(value);
  return {
    id: text(row.id),
    kind: oneOf(row.kind, ["user", "agent", "tool", "note"], "note"),
    text: text(row.text),
    title: text(row.title),
    state: oneOf(row.state, ["running", "ok", "failed"], ""),
    files: list(row.files).map(text),
    cut: flag(row.cut),
    code: text(row.code),
  };
}

export function readChoice(value: unknown): Choice {
  const choice = fields(value);
  return { n: number(choice.n), label: text(choice.label), marked: flag(choice.marked) };
}

function readTurn(value: unknown): Turn | undefined {
  if (!isRecord(value)) return undefined;
  return { on: flag(value.on), secs: number(value.secs), verb: text(value.verb), tokens: text(value.tokens) };
}

export function readChatMessage(value: unknown): ChatMessage {
  const message = fields(value);
  const out: ChatMessage = {
    reset: flag(message.reset),
    agent: text(message.agent),
    why: text(message.why),
    items: list(message.items).map(readChatRow),
    earlier: flag(message.earlier),
    about: text(message.about),
    choices: list(message.choices).map(readChoice),
    more: flag(message.more),
  };
  const older = message.older;
  if (typeof older === "number" && Number.isSafeInteger(older) && older >= 0) out.older = older;
  if (message.history !== undefined) out.history = message.history;
  const settings = readAgentSettings(message.settings);
  if (settings) out.settings = settings;
  const none = textOrAbsent(message.none);
  if (none !== undefined) out.none = none;
  const doing = textOrAbsent(message.doing);
  if (doing !== undefined) out.doing = doing;
  const turn = readTurn(message.turn);
  if (turn) out.turn = turn;
  const asks = textOrAbsent(message.asks);
  if (asks !== undefined) out.asks = asks;
  return out;
}

const SETTINGS_TEXTS = ["model", "effort", "permission", "menuEffort", "menuId", "codexTarget", "contextDisplay"] as const;

// The largest time a Date can hold, in milliseconds.
const LATEST_TIME = 8_640_000_000_000_000;

function amount(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : undefined;
}

function moment(value: unknown): number | undefined {
  return typeof value === "number" && Number.isInteger(value) && value > 0 && value <= LATEST_TIME ? value : undefined;
}

export function readAgentSettings(value: unknown): AgentSettings | undefined {
  if (!isRecord(value)) return undefined;
  const out: AgentSettings = {};
  if (value.approvalPrompt === true) out.approvalPrompt = true;
  for (const key of SETTINGS_TEXTS) {
    const held = value[key];
    if (hasText(held)) out[key] = held;
  }
  const cost = amount(value.costUsd);
  if (cost !== undefined) out.costUsd = cost;
  const observed = amount(value.observedAt);
  if (observed !== undefined) out.observedAt = observed;
  const percent = amount(value.contextPercent);
  if (percent !== undefined && percent <= 100) out.contextPercent = percent;
  const used = amount(value.contextUsed);
  if (used !== undefined && Number.isSafeInteger(used)) out.contextUsed = used;
  const limit = amount(value.contextLimit);
  if (limit !== undefined && Number.isInteger(limit) && limit !== 0) out.contextLimit = limit;
  // A token count with its time replaces the agent's own words for it.
  const updated = out.contextUsed !== undefined ? moment(value.contextUpdatedAt) : undefined;
  if (updated !== undefined) {
    out.contextUpdatedAt = updated;
    delete out.contextDisplay;
  } else {
    const at = moment(value.contextAt);
    if (at !== undefined) out.contextAt = at;
  }
  const menu = value.menu;
  if (menu === "claude-model" || menu === "model" || menu === "effort") {
    out.menu = menu;
    out.sessionOnly = flag(value.sessionOnly);
    out.canAdjustEffort = flag(value.canAdjustEffort);
  }
  return out;
}

function readModel(value: unknown): ModelInfo | undefined {
  if (!isRecord(value) || !hasText(value.id) || !hasText(value.name)) return undefined;
  const model: ModelInfo = { id: value.id, name: value.name };
  const efforts = value.efforts;
  if (efforts === undefined) return model;
  if (!Array.isArray(efforts) || !efforts.every((effort: unknown): effort is string => typeof effort === "string")) {
    return undefined;
  }
  model.efforts = efforts.slice();
  return model;
}

/** The `models` answer; throws "Invalid model list." when it is not a list. */
export function readModelList(value: unknown): ModelInfo[] {
  if (!Array.isArray(value)) throw new Error("Invalid model list.");
  const models: ModelInfo[] = [];
  const seen = new Set<string>();
  for (const entry of value as unknown[]) {
    const model = readModel(entry);
    if (!model || seen.has(model.id)) continue;
    seen.add(model.id);
    models.push(model);
  }
  return models;
}
