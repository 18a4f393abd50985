// Keeps one computer's connection up: when to dial, when to ping, when a
// connection counts as ended, and when to give up. Pure: the driver reports
// what happened and when, carries out the orders it gets back, and keeps one
// timer for `wakeAt` (the next dial or ping), whose firing it reports as
// `tick`. Each dial has a generation number; events of a dial or connection
// that is no longer current count for nothing.
//
// While the connection in use has lost its relay route, a second dial runs
// beside it; once connected it takes over with its first list, unless its
// own relay route was lost too.

export interface KeeperParams {
  /** The wait before the next dial after failure `n` (from 0) since the last list, by what ended. */
  delay(n: number, ended: "failed" | "lost"): number;
  pingEveryMs: number;
  /** Unanswered pings in a row that end a connection. */
  pingsToEnd: number;
  /** A dial the other side refused is not tried again. */
  refusalStays: boolean;
}

/** The next try after a failed second dial, while the relay route stays lost. */
const BETTER_ROUTE_MS = 3_000;

export interface KeeperState {
  /** The newest dial's number, raised by every dial and every stop. */
  generation: number;
  /** The newest dial is under way. */
  dialing: boolean;
  /** The newest dial connected while another connection is in use: it waits for its first list. */
  waiting: boolean;
  /** The generation of the connection in use. */
  active: number | undefined;
  /** The connection in use lost its relay route: a better one is looked for. */
  relayLost: boolean;
  /** The newest dial's relay route was lost too. */
  dialRelayLost: boolean;
  retryAt: number | undefined;
  pingAt: number | undefined;
  /** Counts the pings due so far. */
  pings: number;
  /** Failures since the last list. */
  failures: number;
  /** Unanswered pings in a row. */
  unanswered: number;
}

export type KeeperEvent =
  | { t: "dial" }
  | { t: "stop" }
  | { t: "connected"; generation: number; now: number }
  | { t: "failed"; generation: number; now: number; refused?: boolean }
  | { t: "lost"; generation: number; now: number }
  | { t: "listed"; generation: number; now: number }
  | { t: "tick"; now: number }
  | { t: "visible"; now: number }
  | { t: "pinged"; generation: number; ms: number }
  | { t: "pinged"; generation: number; ms: undefined; now: number }
  | { t: "relayLost"; generation: number; lost: boolean; now: number };

export type Order = { do: "dial" | "ping" | "close"; generation: number } | { do: "giveUp" };

export interface Kept {
  state: KeeperState;
  orders: Order[];
}

export const initialKeeper: KeeperState = {
  generation: 0,
  dialing: false,
  waiting: false,
  active: undefined,
  relayLost: false,
  dialRelayLost: false,
  retryAt: undefined,
  pingAt: undefined,
  pings: 0,
  failures: 0,
  unanswered: 0,
};

/** When the driver's timer should report a `tick`; none while nothing is due. */
export function wakeAt(state: KeeperState): number | undefined {
  const at = Math.min(state.retryAt ?? Infinity, state.pingAt ?? Infinity);
  return at === Infinity ? undefined : at;
}

/** Whether events of generation `generation` still count: it is in use or the dial in flight. */
export function isCurrent(state: KeeperState, generation: number): boolean {
  return generation === state.active || (generation === state.generation && (state.dialing || state.waiting));
}

export function step(state: KeeperState, event: KeeperEvent, params: KeeperParams): Kept {
  const orders: Order[] = [];
  const order = (next: Order): void => void orders.push(next);

  const dial = (s: KeeperState): KeeperState => {
    if (s.dialing || s.waiting) return { ...s, retryAt: undefined };
    order({ do: "dial", generation: s.generation + 1 });
    return { ...s, generation: s.generation + 1, dialing: true, dialRelayLost: false, retryAt: undefined };
  };

  // The dial of `generation` becomes the connection in use: pinged at once.
  const take = (s: KeeperState, generation: number, now: number): KeeperState => {
    if (s.active !== undefined) order({ do: "close", generation: s.active });
    order({ do: "ping", generation });
    const taken: KeeperState = {
      ...s,
      active: generation,
      dialing: false,
      waiting: false,
      relayLost: s.dialRelayLost,
      dialRelayLost: false,
      pings: s.pings + 1,
      pingAt: now + params.pingEveryMs,
      unanswered: 0,
    };
    return taken.relayLost ? dial(taken) : taken;
  };

  const end = (s: KeeperState, generation: number, now: number, ended: "failed" | "lost"): KeeperState => {
    order({ do: "close", generation });
    let next: KeeperState;
    if (generation === s.active) {
      next = { ...s, active: undefined, relayLost: false, pingAt: undefined, unanswered: 0 };
      // The dial in flight is the next try.
      if (next.dialing || next.waiting) return next;
    } else {
      next = { ...s, dialing: false, waiting: false, dialRelayLost: false };
      if (next.active !== undefined) return next.relayLost ? { ...next, retryAt: now + BETTER_ROUTE_MS } : next;
    }
    return { ...next, retryAt: now + params.delay(next.failures, ended), failures: next.failures + 1 };
  };

  const closeAll = (s: KeeperState): KeeperState => {
    if (s.active !== undefined) order({ do: "close", generation: s.active });
    if (s.dialing || s.waiting) order({ do: "close", generation: s.generation });
    // Nothing dialled or connected: only the count of dials, pings and failures stays.
    return { ...initialKeeper, generation: s.generation, pings: s.pings, failures: s.failures };
  };

  const done = (next: KeeperState): Kept => ({ state: next, orders });

  switch (event.t) {
    case "dial":
      return done(dial(state));
    case "stop":
      return done({ ...closeAll(state), generation: state.generation + 1 });
    case "connected":
      if (!state.dialing || event.generation !== state.generation) return done(state);
      if (state.active === undefined) return done(take(state, event.generation, event.now));
      return done({ ...state, dialing: false, waiting: true });
    case "failed":
      if (!state.dialing || event.generation !== state.generation) return done(state);
      if (event.refused && params.refusalStays) {
        const over = closeAll(state);
        order({ do: "giveUp" });
        return done(over);
      }
      return done(end(state, event.generation, event.now, "failed"));
    case "lost":
      return done(isCurrent(state, event.generation) ? end(state, event.generation, event.now, "lost") : state);
    case "listed":
      if (event.generation === state.active) return done({ ...state, failures: 0 });
      if (!state.waiting || event.generation !== state.generation) return done(state);
      if (state.dialRelayLost) return done(end(state, event.generation, event.now, "lost"));
      return done({ ...take(state, event.generation, event.now), failures: 0 });
    case "tick": {
      let next = state;
      if (next.pingAt !== undefined && next.active !== undefined && event.now >= next.pingAt) {
        order({ do: "ping", generation: next.active });
        next = { ...next, pingAt: event.now + params.pingEveryMs, pings: next.pings + 1 };
      }
      if (next.retryAt !== undefined && event.now >= next.retryAt) next = dial(next);
      return done(next);
    }
    case "visible":
      // Only a pending retry is cut short: a refusal that stays has none.
      return done(state.retryAt !== undefined ? dial(state) : state);
    case "pinged":
      if (event.generation !== state.active) return done(state);
      if (event.ms !== undefined) return done({ ...state, unanswered: 0 });
      if (state.unanswered + 1 < params.pingsToEnd) return done({ ...state, unanswered: state.unanswered + 1 });
      return done(end(state, event.generation, event.now, "lost"));
    case "relayLost":
      if (event.generation === state.active) {
        const next = { ...state, relayLost: event.lost };
        return done(event.lost ? dial(next) : next);
      }
      if (!isCurrent(state, event.generation)) return done(state);
      return done({ ...state, dialRelayLost: event.lost });
  }
}
