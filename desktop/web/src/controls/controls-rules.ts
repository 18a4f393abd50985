// The model, effort and permission controls as pure rules: the efforts and
// permission modes each agent offers, their labels, where the model button
// (or a command the composer hands over) leads, the Codex panel's choices,
// the details card's figures, and the life of one change until the agent's
// snapshot confirms it.
import { type ChatView, type ControlState, type PendingChange, controlState, findModel, isModelMenu, settingsConfirmed } from "../core/agent-view.js";
import type { AgentSettings, ModelInfo, TermRow } from "../core/records.js";
import { type AgentCommand, type CommandKey, agentCommands } from "../messages/rules.js";
import type { TextKey } from "../texts/texts.js";

const EFFORTS: Readonly<Record<string, readonly string[]>> = {
  claude: ["low", "medium", "high", "xhigh", "max"],
  codex: ["low", "medium", "high", "xhigh", "max", "ultra", "persistent"],
};
// A Codex model that names no efforts of its own offers these.
const CODEX_PLAIN = 4;

/** The efforts the agent offers for the model: its own list in the agent's order, else the agent's. */
export function effortsFor(agent: string, model: ModelInfo | undefined): string[] {
  const all = EFFORTS[agent] ?? [];
  if (model?.efforts) return all.filter((effort) => model.efforts!.includes(effort));
  return agent === "codex" ? all.slice(0, CODEX_PLAIN) : [...all];
}

export const effortLabel = (effort: string): string => (effort === "xhigh" ? "xHigh" : effort.charAt(0).toUpperCase() + effort.slice(1));

const PERMISSION_KEYS: Readonly<Record<string, TextKey>> = {
  manual: "models.manual",
  "on-request": "models.ask",
  auto: "models.auto",
  plan: "models.plan",
  acceptEdits: "models.edits",
};

/** A permission mode's text key, or the mode as it comes. */
export const permissionLabel = (mode: string): { key: TextKey } | { raw: string } =>
  Object.hasOwn(PERMISSION_KEYS, mode) ? { key: PERMISSION_KEYS[mode]! } : { raw: mode };

/** The commands the controls run for the composer. */
export type ControlCommand = Extract<CommandKey, "model" | "compact" | "status" | "context" | "usage">;

const CONTROL_COMMANDS: readonly string[] = ["model", "compact", "status", "context", "usage"] satisfies readonly ControlCommand[];

const agentCommand = (agent: string, command: ControlCommand): AgentCommand | undefined => agentCommands(agent).find((each) => each.key === command);

export const commandText = (agent: string, command: ControlCommand): string | undefined => agentCommand(agent, command)?.text;

/** Whether the agent has the command, so the composer hands it here. */
export const handles = (agent: string, command: string): command is ControlCommand =>
  CONTROL_COMMANDS.includes(command) && commandText(agent, command as ControlCommand) !== undefined;

export type Route =
  | { to: "details" }
  | { to: "codex" }
  | { to: "compact" }
  /** Typed into the agent; `waits` for the model menu to come up; `terminal` shows the result there. */
  | { to: "send"; text: string; waits: boolean; terminal: boolean };

export interface RouteFacts {
  agent: string;
  /** The conversation's own agent word (a Codex chat). */
  chatAgent: string;
  settings: AgentSettings | undefined;
  reason: ControlState | undefined;
  underWay: boolean;
  menuOnScreen: boolean;
  panelOpen: boolean;
}

/** Where the model button, or a command handed over by the composer, leads. */
export function route(command: ControlCommand, facts: RouteFacts): Route {
  const text = commandText(facts.agent, command);
  if (command === "model" && (facts.reason !== undefined || facts.underWay || facts.menuOnScreen || facts.panelOpen)) return { to: "details" };
  if (text === undefined) return { to: "details" };
  if (command === "model" && facts.agent === "codex" && facts.settings?.codexTarget !== undefined && facts.chatAgent === "codex") return { to: "codex" };
  if (command === "compact") return { to: "compact" };
  const terminal = agentCommand(facts.agent, command)?.onScreen === true;
  return { to: "send", text, waits: command === "model" && !terminal, terminal };
}

/** The controls' busy reason: messages pending or queued count as busy. */
export const busyReason = (
  row: Pick<TermRow, "running" | "dead" | "kind" | "state"> | undefined,
  chat: ChatView,
  connected: boolean,
  readOnly: boolean,
  pendingOrQueued: boolean,
): ControlState | undefined => controlState(row, chat, connected, readOnly, pendingOrQueued);

/** A Codex model as the panel lists it. */
export interface CodexChoice {
  id: string;
  label: string;
  efforts: string[];
}

/** The models that offer at least one effort; a name two models share gets its id. */
export function codexChoices(models: readonly ModelInfo[]): CodexChoice[] {
  const offered = models.map((model) => ({ model, efforts: effortsFor("codex", model) })).filter((entry) => entry.efforts.length > 0);
  const names = new Map<string, number>();
  for (const { model } of offered) names.set(model.name, (names.get(model.name) ?? 0) + 1);
  return offered.map(({ model, efforts }) => ({ id: model.id, label: (names.get(model.name) ?? 0) > 1 ? `${model.name} · ${model.id}` : model.name, efforts }));
}

/** What the panel preselects: the current model found by id or name, and the current effort in lower case. */
export function codexPreselect(models: readonly ModelInfo[], settings: AgentSettings | undefined): { model: string; effort: string } {
  return { model: findModel(models, settings?.model ?? "")?.id ?? "", effort: (settings?.effort ?? "").toLowerCase() };
}

export type CodexVerdict = { apply: boolean; incompatible: boolean };

/** Apply needs a change and an effort the selected model offers; an effort it does not offer is said so. */
export function codexVerdict(
  choices: readonly CodexChoice[],
  start: { model: string; effort: string },
  selected: { model: string; effort: string },
): CodexVerdict {
  const model = choices.find((choice) => choice.id === selected.model);
  const offered = model !== undefined && model.efforts.includes(selected.effort);
  const changed = selected.model !== start.model || selected.effort !== start.effort;
  return { apply: changed && offered, incompatible: model !== undefined && selected.effort !== "" && !offered };
}

/** What the Codex panel noted when it opened; any change of it closes the panel. */
export interface PanelWatch {
  client: unknown;
  term: string;
  historyRevision: number;
  codexTarget: string | undefined;
  model: string | undefined;
  effort: string | undefined;
  /** A model menu or a question came up, the conversation loads, the computer turned read-only, the terminal blocks or stopped. */
  interrupted: boolean;
}

export function panelWatch(
  client: unknown,
  term: string,
  chat: ChatView & { historyRevision: number },
  row: Pick<TermRow, "running" | "dead" | "state"> | undefined,
  readOnly: boolean,
): PanelWatch {
  const s = chat.settings;
  const interrupted = isModelMenu(chat) || chat.asks !== "" || chat.waiting || readOnly || !row || !row.running || row.dead || row.state === "blocked";
  return { client, term, historyRevision: chat.historyRevision, codexTarget: s?.codexTarget, model: s?.model, effort: s?.effort, interrupted };
}

export const panelStale = (opened: PanelWatch, now: PanelWatch): boolean =>
  now.interrupted ||
  now.client !== opened.client ||
  now.term !== opened.term ||
  now.historyRevision !== opened.historyRevision ||
  now.codexTarget !== opened.codexTarget ||
  now.model !== opened.model ||
  now.effort !== opened.effort;

const thousands = (n: number): string => n.toLocaleString("en-US");

/** The details card's context figure. */
export function contextFact(settings: AgentSettings | undefined, percent: number | undefined, used: (percent: number) => string): string {
  if (!settings) return "";
  if (percent !== undefined) return [used(percent), settings.contextDisplay].filter((part) => part !== undefined && part !== "").join(" · ");
  const figures = [settings.contextUsed, settings.contextLimit].filter((n): n is number => n !== undefined).map(thousands);
  if (figures.length === 0) return settings.contextDisplay ?? "";
  return figures.join(" / ") + (settings.contextUpdatedAt !== undefined ? " tokens" : "");
}

/** The cost in US dollars with 2 to 6 decimals. */
export const costText = (usd: number): string => `$${usd.toLocaleString("en-US", { minimumFractionDigits: 2, maximumFractionDigits: 6 })}`;

export const UNCONFIRMED_MS = 8_000;

/** One change on its way: noted with the snapshot when it was asked. */
export interface ActionState {
  seq: number;
  pending?: PendingChange;
  /** When its request finished (it then waits for the snapshot). */
  finishedAt?: number;
  notice?: { t: "waiting" } | { t: "unconfirmed" } | { t: "error"; message: string };
}

export const noAction: ActionState = { seq: 0 };

export type ActionEvent =
  | { t: "start"; pending: PendingChange }
  | { t: "finished"; seq: number; now: number }
  | { t: "failed"; seq: number; message: string }
  /** The command was not typed: the action ends. */
  | { t: "held"; seq: number }
  | { t: "chat"; chat: ChatView }
  | { t: "tick"; now: number }
  | { t: "dismiss" }
  | { t: "reset" };

export const underWay = (state: ActionState): boolean => state.pending !== undefined;

/** A newer action makes an older one's outcome count for nothing. */
export function reduceAction(state: ActionState, event: ActionEvent): ActionState {
  switch (event.t) {
    case "start":
      return { seq: state.seq + 1, pending: event.pending, notice: { t: "waiting" } };
    case "finished":
      if (event.seq !== state.seq || !state.pending) return state;
      return { ...state, finishedAt: event.now };
    case "failed":
      if (event.seq !== state.seq || !state.pending) return state;
      return { seq: state.seq, notice: { t: "error", message: event.message } };
    case "held":
      if (event.seq !== state.seq || !state.pending) return state;
      return { seq: state.seq };
    case "chat":
      if (!state.pending || !settingsConfirmed(state.pending, event.chat)) return state;
      return { seq: state.seq };
    case "tick":
      if (!state.pending || state.finishedAt === undefined || event.now - state.finishedAt < UNCONFIRMED_MS) return state;
      return { seq: state.seq, notice: { t: "unconfirmed" } };
    case "dismiss":
      return { seq: state.seq };
    case "reset":
      return { seq: state.seq + 1 };
  }
}
