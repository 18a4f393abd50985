// The browser client's page state and its connecting schedule as one pure
// step function. Times come in with the events, so the schedule runs on any
// clock; the page's driver starts a dial when `dialing` names a new
// generation, sets one timer for the nearer of `retryAt` and `pingAt`, and
// pings whenever `pings` grows.
import type { TermRow } from "../core/records.js";
import type { Profile } from "./vault.js";

export type Phase = "loading" | "unpaired" | "connecting" | "connected" | "failed";

/** After a lost connection. */
export const LOST_RETRY_MS = 1_000;
/** After a failed dial. */
export const FAILED_RETRY_MS = 3_000;
export const PING_EVERY_MS = 20_000;

export interface PageState {
  phase: Phase;
  profile: Profile | undefined;
  /** Raised by every start and every teardown: results of older attempts are ignored. */
  generation: number;
  /** A dial of this generation is under way. */
  dialing: boolean;
  /** The failed state's text: the dial's error message, or the vault's error. */
  reason: string;
  /** The failure is the vault's: the saved computers cannot be read. */
  unreadable: boolean;
  retryAt: number | undefined;
  pingAt: number | undefined;
  /** Counts the pings due so far: the driver sends one each time it grows. */
  pings: number;
  /** The latest round trip in ms. */
  latency: number | undefined;
  rows: TermRow[];
}

export type PageEvent =
  | { t: "loaded"; profiles: Profile[] }
  | { t: "unreadable"; error: string }
  | { t: "paired"; profile: Profile }
  | { t: "forgotten" }
  | { t: "connected"; generation: number; now: number }
  | { t: "failed"; generation: number; message: string; rejected: boolean; now: number }
  | { t: "lost"; generation: number; now: number }
  | { t: "tick"; now: number }
  | { t: "visible"; now: number }
  | { t: "pinged"; generation: number; ms: number }
  | { t: "rows"; generation: number; rows: TermRow[] }
  | { t: "leave" };

export const initialState: PageState = {
  phase: "loading",
  profile: undefined,
  generation: 0,
  dialing: false,
  reason: "",
  unreadable: false,
  retryAt: undefined,
  pingAt: undefined,
  pings: 0,
  latency: undefined,
  rows: [],
};

function start(state: PageState, profile: Profile): PageState {
  return {
    ...state,
    profile,
    phase: state.phase === "connected" ? "connected" : "connecting",
    generation: state.generation + 1,
    dialing: true,
    retryAt: undefined,
    pingAt: undefined,
  };
}

function teardown(state: PageState): PageState {
  return { ...state, generation: state.generation + 1, dialing: false, retryAt: undefined, pingAt: undefined, latency: undefined };
}

export function step(state: PageState, event: PageEvent): PageState {
  const current = "generation" in event && event.generation === state.generation;
  switch (event.t) {
    case "loaded": {
      const [first] = event.profiles;
      return first ? start(state, first) : { ...state, phase: "unpaired" };
    }
    case "unreadable":
      return { ...teardown(state), profile: undefined, phase: "failed", reason: event.error, unreadable: true };
    case "paired":
      return start(teardown(state), event.profile);
    case "forgotten":
      return { ...teardown(state), profile: undefined, phase: "unpaired", reason: "", rows: [] };
    case "connected":
      if (!current || !state.dialing) return state;
      return { ...state, phase: "connected", dialing: false, reason: "", pingAt: event.now };
    case "failed":
      if (!current || !state.dialing) return state;
      return { ...state, phase: "failed", dialing: false, reason: event.message, retryAt: event.rejected ? undefined : event.now + FAILED_RETRY_MS };
    case "lost":
      if (!current || state.phase !== "connected") return state;
      return { ...state, phase: "connecting", pingAt: undefined, latency: undefined, retryAt: event.now + LOST_RETRY_MS };
    case "tick": {
      let next = state;
      if (next.pingAt !== undefined && event.now >= next.pingAt) next = { ...next, pingAt: event.now + PING_EVERY_MS, pings: next.pings + 1 };
      if (next.retryAt !== undefined && event.now >= next.retryAt && next.profile) next = start(next, next.profile);
      return next;
    }
    case "visible":
      // Only a pending retry is cut short: a refused device stays refused.
      return state.retryAt !== undefined && state.profile ? start(state, state.profile) : state;
    case "pinged":
      return current && state.phase === "connected" ? { ...state, latency: event.ms } : state;
    case "rows":
      return current ? { ...state, rows: event.rows } : state;
    case "leave":
      return teardown(state);
  }
}
