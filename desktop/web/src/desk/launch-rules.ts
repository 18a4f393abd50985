// The launcher's launch options and past conversations as pure rules: which
// efforts and permission modes an agent offers, whether a choice may be
// sent, and how pages of past conversations merge and filter.
import type { ModelInfo } from "../core/records.js";
import { effortsFor } from "../controls/controls-rules.js";

export interface LaunchChoice {
  model: string;
  effort: string;
  permission: string;
}

export const NO_CHOICE: LaunchChoice = { model: "", effort: "", permission: "" };

const PERMISSIONS: Readonly<Record<string, readonly string[]>> = {
  claude: ["manual", "plan", "acceptEdits"],
  codex: ["on-request"],
};

/** Agents whose launch can carry options. */
export const hasLaunchOptions = (agent: string): boolean => effortsFor(agent, undefined).length > 0;

export const permissionModes = (agent: string): readonly string[] => PERMISSIONS[agent] ?? [];

/** Each model's label; a name two models share gets " · " and the id. */
export function modelLabels(models: readonly ModelInfo[]): Map<string, string> {
  const labels = new Map<string, string>();
  for (const model of models) {
    const shared = models.filter((other) => other.name === model.name).length > 1;
    labels.set(model.id, shared ? `${model.name} · ${model.id}` : model.name);
  }
  return labels;
}

/** The catalogue as the launcher holds it: still loading, loaded, or failed with its message. */
export type Catalogue = { state: "loading" } | { state: "loaded"; models: ModelInfo[] } | { state: "failed"; message: string };

/** Which failure text a fetch error shows: a computer that does not know the request is an old one. */
export const catalogueFailure = (message: string): "models.old" | "modelsFailed" =>
  /unknown op|unsupported op/i.test(message) ? "models.old" : "modelsFailed";

/** Whether the choice may be sent; after a failed load only the all-default choice may. */
export function choiceValid(agent: string, catalogue: Catalogue, choice: LaunchChoice): boolean {
  const allDefault = choice.model === "" && choice.effort === "" && choice.permission === "";
  if (catalogue.state !== "loaded") return catalogue.state === "failed" && allDefault;
  const model = catalogue.models.find((m) => m.id === choice.model);
  if (choice.model !== "" && !model) return false;
  if (choice.effort !== "" && !effortsFor(agent, model).includes(choice.effort)) return false;
  return choice.permission === "" || permissionModes(agent).includes(choice.permission);
}

/** The options a start sends: none unless something is chosen, so it stays a plain `create`. */
export function launchFields(choice: LaunchChoice | undefined): Partial<LaunchChoice> {
  if (!choice) return {};
  const out: Partial<LaunchChoice> = {};
  if (choice.model !== "") out.model = choice.model;
  if (choice.effort !== "") out.effort = choice.effort;
  if (choice.permission !== "") out.permission = choice.permission;
  return out;
}

export interface PastConversation {
  agent: string;
  id: string;
  cwd: string;
  title: string;
  at: number;
}

/** An entry of the `conversations` answer; one without an agent or id is left out. */
export function readPast(value: unknown): PastConversation | undefined {
  if (typeof value !== "object" || value === null) return undefined;
  const entry = value as Record<string, unknown>;
  const word = (key: string): string => (typeof entry[key] === "string" ? (entry[key] as string) : "");
  if (word("agent") === "" || word("id") === "") return undefined;
  return { agent: word("agent"), id: word("id"), cwd: word("cwd"), title: word("title"), at: typeof entry.at === "number" ? entry.at : 0 };
}

/** The list so far with a later page merged in by agent and id; a later entry replaces the earlier one in its place. */
export function mergePast(kept: readonly PastConversation[], page: readonly unknown[]): PastConversation[] {
  const out = kept.slice();
  const key = (entry: PastConversation) => `${entry.agent}\n${entry.id}`;
  for (const raw of page) {
    const entry = readPast(raw);
    if (!entry) continue;
    const at = out.findIndex((other) => key(other) === key(entry));
    if (at < 0) out.push(entry);
    else out[at] = entry;
  }
  return out;
}

/** Entries whose title, folder or agent holds the search, in any case. */
export function filterPast(entries: readonly PastConversation[], search: string): PastConversation[] {
  const wanted = search.trim().toLowerCase();
  if (wanted === "") return entries.slice();
  return entries.filter((entry) => [entry.title, entry.cwd, entry.agent].some((field) => field.toLowerCase().includes(wanted)));
}
