// The browser client's page state as one pure step function over the
// connection keeper. Times come in with the events, so the schedule runs on
// any clock; the page's driver starts a dial when `dialing` names a new
// generation, sets one timer for the keeper's `wakeAt`, and pings whenever
// `pings` grows.
import * as keeper from "../core/connection-keeper.js";
import type { TermRow } from "../core/records.js";
import type { Profile } from "./vault.js";

export type Phase = "loading" | "unpaired" | "connecting" | "connected" | "failed";

/** After a lost connection. */
export const LOST_RETRY_MS = 1_000;
/** After a failed dial. */
export const FAILED_RETRY_MS = 3_000;
export const PING_EVERY_MS = 20_000;

export const browserKeeping: keeper.KeeperParams = {
  delay: (_n, ended) => (ended === "lost" ? LOST_RETRY_MS : FAILED_RETRY_MS),
  pingEveryMs: PING_EVERY_MS,
  // A failed ping closes the client.
  pingsToEnd: 1,
  // A refused device stays refused, even when the page shows again.
  refusalStays: true,
};

export interface PageState extends keeper.KeeperState {
  phase: Phase;
  profile: Profile | undefined;
  /** The failed state's text: the dial's error message, or the vault's error. */
  reason: string;
  /** The failure is the vault's: the saved computers cannot be read. */
  unreadable: boolean;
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
  | { t: "pinged"; generation: number; ms: undefined; now: number }
  | { t: "rows"; generation: number; rows: TermRow[] }
  | { t: "leave" };

export const initialState: PageState = {
  ...keeper.initialKeeper,
  phase: "loading",
  profile: undefined,
  reason: "",
  unreadable: false,
  latency: undefined,
  rows: [],
};

function keep(state: PageState, event: keeper.KeeperEvent): PageState {
  return { ...state, ...keeper.step(state, event, browserKeeping).state };
}

/** A dial that `next` started shows as connecting. */
function dialed(state: PageState, next: PageState): PageState {
  if (next.generation === state.generation || !next.dialing) return next;
  return { ...next, phase: state.phase === "connected" ? "connected" : "connecting" };
}

function start(state: PageState, profile: Profile): PageState {
  return dialed(state, { ...keep(state, { t: "dial" }), profile });
}

function teardown(state: PageState): PageState {
  return { ...keep(state, { t: "stop" }), latency: undefined };
}

function ended(next: PageState): PageState {
  return { ...next, phase: "connecting", latency: undefined };
}

export function step(state: PageState, event: PageEvent): PageState {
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
    case "connected": {
      const next = keep(state, event);
      return next.active === state.active ? state : { ...next, phase: "connected", reason: "" };
    }
    case "failed": {
      const next = keep(state, { t: "failed", generation: event.generation, now: event.now, refused: event.rejected });
      return next.dialing === state.dialing ? state : { ...next, phase: "failed", reason: event.message };
    }
    case "lost": {
      const next = keep(state, event);
      return next.active === state.active ? state : ended(next);
    }
    case "tick":
    case "visible":
      return dialed(state, keep(state, event));
    case "pinged": {
      if (event.generation !== state.active) return state;
      const next = keep(state, event);
      return next.active === undefined ? ended(next) : { ...next, latency: event.ms };
    }
    case "rows":
      return event.generation === state.generation ? { ...state, rows: event.rows } : state;
    case "leave":
      return teardown(state);
  }
}
