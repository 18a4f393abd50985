// The launcher's state as one reducer: the chosen computer and folder, the
// folder field's completion listing, the start in flight and the open
// browser or launch options. A listing answer counts only while it is the
// latest one asked for.
import type { LinkClient } from "../computers/link-client.js";
import type { SidebarComputer } from "../model/terminal-list.js";

export interface LauncherState {
  host: string;
  folder: string;
  /** The number of the listing whose answer is awaited; undefined once the field was left. */
  listingAsked: number | undefined;
  listing: { names: string[]; failed: boolean } | undefined;
  lit: number;
  why: string;
  busy: boolean;
  asked: { client: LinkClient; agents: string[] } | undefined;
  refreshing: boolean;
  browsing: boolean;
  optionsOf: string | undefined;
}

export type LauncherAction =
  | { t: "folder"; folder: string }
  | { t: "host"; host: string; folder: string }
  | { t: "list"; n: number }
  | { t: "listed"; n: number; names: string[]; failed: boolean }
  | { t: "unlist" }
  | { t: "lit"; lit: number }
  | { t: "why"; why: string }
  | { t: "starting" }
  | { t: "startFailed"; why: string }
  | { t: "refreshing" }
  | { t: "agents"; asked: { client: LinkClient; agents: string[] } | undefined }
  | { t: "browsing"; on: boolean }
  | { t: "options"; agent: string | undefined };

export const launcherStart = (context: { host: string; folder: string }): LauncherState => ({
  host: context.host,
  folder: context.folder || "~",
  listingAsked: undefined,
  listing: undefined,
  lit: 0,
  why: "",
  busy: false,
  asked: undefined,
  refreshing: false,
  browsing: false,
  optionsOf: undefined,
});

export function launcherStep(state: LauncherState, action: LauncherAction): LauncherState {
  switch (action.t) {
    case "folder":
      return { ...state, folder: action.folder, lit: 0 };
    case "host":
      return { ...state, host: action.host, folder: action.folder || "~", listingAsked: undefined, listing: undefined, browsing: false };
    case "list":
      return { ...state, listingAsked: action.n };
    case "listed":
      return action.n === state.listingAsked ? { ...state, listing: { names: action.names, failed: action.failed } } : state;
    case "unlist":
      return { ...state, listingAsked: undefined, listing: undefined };
    case "lit":
      return { ...state, lit: action.lit };
    case "why":
      return { ...state, why: action.why };
    case "starting":
      return { ...state, busy: true, why: "" };
    case "startFailed":
      return { ...state, busy: false, why: action.why };
    case "refreshing":
      return { ...state, refreshing: true };
    case "agents":
      return { ...state, refreshing: false, asked: action.asked ?? state.asked };
    case "browsing":
      return { ...state, browsing: action.on };
    case "options":
      return { ...state, optionsOf: action.agent };
  }
}

export type LauncherNotice = "lost" | "webOffline" | "connecting" | "teamReadOnly";

/**
 * What the launcher says instead of its start choices: this computer not
 * reached yet, a far computer gone from the list or not connected (a team
 * computer still connecting without a failure), or a team computer this
 * person may only watch.
 */
export function launcherNotice(host: string, computers: readonly SidebarComputer[], client: LinkClient | undefined): LauncherNotice | undefined {
  if (client) return client.teamRole === "viewer" ? "teamReadOnly" : undefined;
  if (host === "") return "lost";
  const computer = computers.find((each) => each.id === host);
  if (computer && host.startsWith("team.") && computer.connecting) return "connecting";
  return "webOffline";
}
